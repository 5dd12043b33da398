#include "attach/pdf_text_mode.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <string>

#include <unistd.h>

#include "attach/pdf_text.h"

namespace tovarin {

namespace {

// Reads standard input to its end, but at most limit + 1 bytes.
bool read_stdin_limited(size_t limit, std::string& out) {
  constexpr size_t kChunk = 256 * 1024;
  while (out.size() <= limit) {
    const size_t old = out.size();
    const size_t want = std::min(kChunk, limit + 1 - old);
    out.resize(old + want);
    const ssize_t n = ::read(STDIN_FILENO, out.data() + old, want);
    if (n < 0) {
      out.resize(old);
      if (errno == EINTR) continue;
      return false;
    }
    out.resize(old + static_cast<size_t>(n));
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

int run_pdf_text_mode() {
  // Whatever a hostile document does to the PDF library, the process ends at
  // the alarm, even inside a single page that never finishes.
  std::signal(SIGALRM, SIG_DFL);
  ::alarm(kPdfAlarmSeconds);
  silence_pdf_library();

  std::string input;
  if (!read_stdin_limited(kPdfInputLimit, input)) return kPdfTextFailed;
  if (input.size() > kPdfInputLimit) return kPdfTextTooLarge;

  Clock& clock = real_clock();
  const auto deadline = clock.now() + kPdfWorkDeadline;
  std::string text;
  const int code = pdf_text_from_bytes(input, deadline, clock, text);
  input.clear();
  input.shrink_to_fit();
  if (code != kPdfTextDone) return code;
  // Standard output is written unbuffered; a parent that gave up makes the
  // write fail (SIGPIPE is ignored), which is a failure, not a signal death.
  if (!write_all(STDOUT_FILENO, text)) return kPdfTextFailed;
  return kPdfTextDone;
}

}  // namespace tovarin
