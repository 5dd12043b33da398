/*
 * Hands every caller the same clock object, built on first use, whose sleeps block the calling
 * thread for at least the requested duration.
 */
#include "transcribe/clock.h"

#include <thread>

namespace tovarin {

namespace {
class SteadyClock final : public UploadClock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
};
}  // namespace

UploadClock& steady_upload_clock() {
  static SteadyClock clock;
  return clock;
}

}  // namespace tovarin
