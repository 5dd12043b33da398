/*
 * Recovers a launch's arguments from argv or from an inherited descriptor. launch_arguments
 * recognises the hand-off only by its exact form, then read_handed_arguments loads the file,
 * closes it and splits it at NUL bytes. If reading fails, the result is the program's name alone,
 * without the option and the number.
 */
#include "app/launch_handoff.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

#include "util/log.h"

namespace tovarin {

std::vector<std::string> read_handed_arguments(int fd) {
  // The launcher got these through a command line, so they fit in one.
  const long limit = sysconf(_SC_ARG_MAX);
  const size_t max_bytes = limit > 0 ? static_cast<size_t>(limit) : 2 * 1024 * 1024;
  std::string bytes;
  char buffer[16 * 1024];
  bool failed = false;
  for (off_t offset = 0;;) {
    // Reading at an explicit offset ignores the descriptor's own position, which may stand at the
    // end after writing.
    const ssize_t n = pread(fd, buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      log_line(std::string("the launch's arguments cannot be read: ") + std::strerror(errno));
      failed = true;
      break;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
    offset += n;
    // Tested after each append, so at most one 16 KiB buffer is held beyond the limit.
    if (bytes.size() > max_bytes) {
      log_line("the launch's arguments are larger than a command line; none is taken");
      failed = true;
      break;
    }
  }
  close(fd);
  std::vector<std::string> arguments;
  if (failed) return arguments;
  // "a\0\0b\0" gives "a", an empty argument and "b"; the last NUL starts no further one. A tail
  // without its NUL still counts as an argument.
  for (size_t at = 0; at < bytes.size();) {
    const size_t end = bytes.find('\0', at);
    if (end == std::string::npos) {
      arguments.push_back(bytes.substr(at));
      break;
    }
    arguments.push_back(bytes.substr(at, end - at));
    at = end + 1;
  }
  return arguments;
}

std::vector<std::string> launch_arguments(int argc, const char* const* argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  if (argc != 3 || std::string_view(argv[1]) != kHandedArgumentsOption) return arguments;
  const std::string_view text(argv[2]);
  int fd = -1;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), fd);
  // The whole text must be a non-negative number: "7x" and "-1" leave argv as it is.
  if (error != std::errc() || end != text.data() + text.size() || fd < 0) return arguments;
  std::vector<std::string> handed = read_handed_arguments(fd);
  handed.insert(handed.begin(), arguments.front());
  return handed;
}

}  // namespace tovarin
