#include "attach/text_child.h"

#include <algorithm>
#include <cerrno>
#include <csignal>

#include <unistd.h>

namespace tovarin {

namespace {

// Reads standard input to its end, but at most limit + 1 bytes, into a
// buffer that grows (doubling) only when full and is not zeroed first. The
// first buffer is above malloc's threshold for mapping memory of its own, so
// a small document touches only the pages it fills and freeing the buffer
// returns it whole instead of sorting the parser's small blocks.
bool read_stdin_limited(size_t limit, std::string& out) {
  constexpr size_t kFirstBuffer = 256 * 1024;
  while (out.size() <= limit) {
    const size_t old = out.size();
    const size_t room = old > 0 && out.capacity() > old ? out.capacity() - old : std::max(kFirstBuffer, old);
    const size_t want = std::min(room, limit + 1 - old);
    ssize_t n = 0;
    out.resize_and_overwrite(old + want, [&](char* buf, size_t) {
      n = ::read(STDIN_FILENO, buf + old, want);
      return old + static_cast<size_t>(std::max<ssize_t>(n, 0));
    });
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
  }
  return true;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

int run_text_child(unsigned alarm_seconds, size_t input_limit, const TextChildConvert& convert) {
  // Whatever a hostile document does to a parser, the process ends at the
  // alarm, even inside a single step that never finishes.
  std::signal(SIGALRM, SIG_DFL);
  ::alarm(alarm_seconds);

  std::string input;
  if (!read_stdin_limited(input_limit, input)) return kTextChildFailed;
  if (input.size() > input_limit) return kTextChildTooLarge;

  std::string text;
  const int code = convert(input, text);
  input.clear();
  input.shrink_to_fit();
  if (code != kTextChildDone) return code;
  if (!write_all(STDOUT_FILENO, text)) return kTextChildFailed;
  return kTextChildDone;
}

}  // namespace tovarin
