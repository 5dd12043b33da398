// Clocks for tests: virtual time that moves only when someone sleeps or the
// test advances it, and real time sped up for threads that run on their own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include "util/clock.h"

namespace tovarin::fakes {

// Virtual time. Sleeping advances it and lets the test act at each new
// instant (`on_tick`); the wall clock moves with it. Not for threads that
// sleep concurrently: each sleeper would push time for all of them.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(Instant start = Instant{} + std::chrono::hours(1000), uint64_t wall_start_ms = 1'700'000'000'000)
      : start_(start), now_(start), wall_start_ms_(wall_start_ms) {}

  Instant now() override { return now_; }
  uint64_t wall_ms() override {
    return wall_start_ms_ + std::chrono::duration_cast<std::chrono::milliseconds>(now_ - start_).count();
  }
  void sleep_for(Duration d) override {
    now_ += d;
    if (on_tick) on_tick(now_);
  }

  void advance(Duration d) { now_ += d; }
  // Sets the wall clock without moving the monotonic one (a clock change).
  void set_wall_ms(uint64_t ms) { wall_start_ms_ = ms - (wall_ms() - wall_start_ms_); }
  double seconds_since(Instant from) const { return std::chrono::duration<double>(now_ - from).count(); }

  std::function<void(Instant)> on_tick;

 private:
  Instant start_;
  Instant now_;
  uint64_t wall_start_ms_;
};

// Real time run `factor` times faster: for threads the test does not drive
// (an uploader waiting out a back-off), where virtual time would need every
// thread's cooperation.
class ScaledClock final : public Clock {
 public:
  explicit ScaledClock(int factor = 100) : factor_(factor), origin_(std::chrono::steady_clock::now()) {}
  Instant now() override { return origin_ + (std::chrono::steady_clock::now() - origin_) * factor_; }
  uint64_t wall_ms() override {
    return real_clock().wall_ms() +
           std::chrono::duration_cast<std::chrono::milliseconds>(now() - std::chrono::steady_clock::now()).count();
  }
  void sleep_for(Duration d) override {
    std::this_thread::sleep_for(std::chrono::duration_cast<std::chrono::microseconds>(d) / factor_);
  }

 private:
  int factor_;
  Instant origin_;
};

}  // namespace tovarin::fakes
