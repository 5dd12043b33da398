// Time as the program's rules see it: a monotonic clock for intervals and
// deadlines, the wall clock for the `_ms` fields the journal and the page
// read, sleeps and condition waits. Every rule that depends on time takes a
// Clock, so tests run minutes of behaviour in milliseconds on virtual time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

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
  // Waits on `cv` (whose mutex `lock` holds) until it is notified or this
  // clock reaches `deadline`. Like any condition wait it may return early:
  // callers look again at what they wait for.
  virtual void wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Instant deadline) = 0;
  // Wraps the body of a new thread that will wait on this clock. The real
  // clock answers the body as it is; a virtual clock counts the thread from
  // this call on, so that its time cannot run ahead of a thread that has not
  // started yet.
  virtual std::function<void()> adopt(std::function<void()> thread_body) { return thread_body; }
};

// The machine's monotonic and real-time clocks, real sleeps and waits.
Clock& real_clock();

}  // namespace tovarin
