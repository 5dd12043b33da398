// Time as the program's rules see it: a monotonic clock for intervals and
// deadlines, the wall clock for the `_ms` fields the journal and the page
// read, and a sleeper. Every rule that depends on time takes a Clock, so tests
// run minutes of behaviour in milliseconds on virtual time.
#pragma once

#include <chrono>
#include <cstdint>

namespace tovarin {

using Instant = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic: never goes back, unrelated to the calendar.
  virtual Instant now() = 0;
  // Milliseconds since 1970 (truncated), 0 when the clock reads earlier.
  virtual uint64_t wall_ms() = 0;
  virtual void sleep_for(Duration duration) = 0;
};

// The machine's monotonic and real-time clocks and real thread sleeps.
Clock& real_clock();

}  // namespace tovarin
