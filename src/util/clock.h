// Time as the program's rules see it: a monotonic clock and a sleeper that
// tests replace to run minutes of behaviour in milliseconds.
#pragma once

#include <chrono>

namespace tovarin {

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant now() = 0;
  virtual void sleep_for(Duration duration) = 0;
};

// The real monotonic clock and thread sleep.
Clock& system_clock();

}  // namespace tovarin
