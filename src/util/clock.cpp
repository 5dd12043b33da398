/*
 * Implements Clock with the standard library's steady clock, thread sleep and condition wait,
 * shared as one process-wide instance.
 */
#include "util/clock.h"

#include <thread>

#include "util/time_text.h"

namespace tovarin {

namespace {
class RealClock final : public Clock {
 public:
  Instant now() override { return std::chrono::steady_clock::now(); }
  uint64_t wall_ms() override { return unix_time_ms(); }
  void sleep_for(Duration duration) override { std::this_thread::sleep_for(duration); }
  void wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Instant deadline) override {
    cv.wait_until(lock, deadline);
  }
};
}  // namespace

Clock& real_clock() {
  // Built once, on the first call, even when several threads arrive together.
  static RealClock clock;
  return clock;
}

}  // namespace tovarin
