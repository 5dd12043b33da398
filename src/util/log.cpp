/*
 * Sends one diagnostic line either to an installed sink or straight to standard error with
 * write(2).
 */
#include "util/log.h"

#include <unistd.h>

#include <cerrno>

#include <mutex>
#include <string>

namespace tovarin {

namespace {
std::mutex sink_mutex;
// The sink runs while sink_mutex is held, so it must not call log_line or set_log_sink itself.
std::function<void(std::string_view)>& sink() {
  static std::function<void(std::string_view)> instance;
  return instance;
}
}  // namespace

void log_line(std::string_view text) {
  {
    std::lock_guard lock(sink_mutex);
    if (sink()) {
      sink()(text);
      return;
    }
  }
  std::string line;
  line.reserve(text.size() + 11);
  line.append("[tovarin] ").append(text).push_back('\n');
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    // An interrupted write is retried; other failures drop the rest of the line.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

void set_log_sink(std::function<void(std::string_view)> new_sink) {
  std::lock_guard lock(sink_mutex);
  sink() = std::move(new_sink);
}

}  // namespace tovarin
