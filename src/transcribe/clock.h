// The uploader's sense of time for its long waits (back-off, waiting for a
// sign-in), injected so that tests run minutes of waiting in milliseconds.
#pragma once

#include <chrono>

namespace tovarin {

class UploadClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~UploadClock() = default;
  virtual TimePoint now() = 0;
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
};

// The monotonic clock and real sleeps.
UploadClock& steady_upload_clock();

}  // namespace tovarin
