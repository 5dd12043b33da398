// Virtual time for tests, which any number of threads can sleep on.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "util/clock.h"

namespace tovarin::fakes {

// Virtual time. A sleeper blocks until virtual now reaches its deadline.
// Time moves by itself, straight to the earliest deadline, whenever no
// counted thread is running; so several threads can sleep at once and each
// wakes at its own deadline, in deadline order, however busy the machine is.
//
// Counted threads are the ones started through `adopt` (from that call until
// the thread has ended) and a thread inside `hold()`. Any other thread that
// sleeps is a guest: time waits for it while it sleeps, not while it runs.
// So a lone test thread that sleeps sees time jump to its deadline at once,
// and a test that holds the clock sees time stand still while it looks and
// move only while it waits on the clock itself.
//
// Condition waits do not see notifications: the waiter looks again after at
// most `kConditionPoll` of virtual time, which costs no real time.
class FakeClock final : public Clock {
 public:
  static constexpr Duration kConditionPoll = std::chrono::milliseconds(10);

  explicit FakeClock(Instant start = Instant{} + std::chrono::hours(1000), uint64_t wall_start_ms = 1'700'000'000'000)
      : start_(start), now_(start), wall_start_ms_(wall_start_ms) {}
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;
  // Adopted threads call into the clock until they end: it waits for them.
  ~FakeClock() override { wait_adopted_ended(); }

  Instant now() override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  uint64_t wall_ms() override {
    std::lock_guard lock(mutex_);
    return wall_start_ms_ + std::chrono::duration_cast<std::chrono::milliseconds>(now_ - start_).count();
  }
  void sleep_for(Duration d) override { sleep_until(now() + d); }
  void wait_until(std::condition_variable&, std::unique_lock<std::mutex>& lock, Instant deadline) override {
    lock.unlock();
    sleep_until(std::min(deadline, now() + kConditionPoll));
    lock.lock();
  }
  std::function<void()> adopt(std::function<void()> thread_body) override {
    {
      std::lock_guard lock(mutex_);
      ++running_;
      ++adopted_;
    }
    auto ticket = std::make_shared<Ticket>(this);
    return [ticket, body = std::move(thread_body)] {
      counted_by_ = ticket->clock;
      // The thread stops counting only once it has ended, after whoever
      // joins it has seen its body return.
      departures().push_back(ticket);
      body();
    };
  }

  // Moves time at once (backwards too, as a clock that was set might);
  // sleepers whose deadline it passes wake.
  void advance(Duration d) {
    std::lock_guard lock(mutex_);
    now_ += d;
    wake_due();
    run_while_idle();
  }
  // Sets the wall clock without moving the monotonic one (a clock change).
  void set_wall_ms(uint64_t ms) {
    std::lock_guard lock(mutex_);
    wall_start_ms_ = ms - std::chrono::duration_cast<std::chrono::milliseconds>(now_ - start_).count();
  }
  double seconds_since(Instant from) { return std::chrono::duration<double>(now() - from).count(); }

  // The calling thread counts while it holds the clock.
  class [[nodiscard]] Hold {
   public:
    explicit Hold(FakeClock& clock) : clock_(&clock) {}
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold() { release(); }
    void release() {
      if (clock_) std::exchange(clock_, nullptr)->release_hold();
    }

   private:
    FakeClock* clock_;
  };
  Hold hold() {
    std::lock_guard lock(mutex_);
    if (counted_by_ != nullptr) {
      std::fputs("FakeClock: this thread already counts\n", stderr);
      std::abort();
    }
    counted_by_ = this;
    ++running_;
    return Hold(*this);
  }

  // Sleeps `step` at a time until `done()` holds or `limit` has passed;
  // answers `done()`.
  bool run_until(const std::function<bool()>& done, Duration limit,
                 Duration step = std::chrono::milliseconds(10)) {
    const Instant end = now() + limit;
    while (!done()) {
      if (now() >= end) return false;
      sleep_for(step);
    }
    return true;
  }

  // Waits in real time, while virtual time runs, until every adopted thread
  // has ended; aborts when one has not ended after a minute.
  void wait_adopted_ended() {
    std::unique_lock lock(mutex_);
    if (!ended_.wait_for(lock, std::chrono::minutes(1), [&] { return adopted_ == 0; })) {
      std::fputs("FakeClock: an adopted thread did not end\n", stderr);
      std::abort();
    }
  }

  // Called by each sleeper as it wakes, with the time it woke at.
  std::function<void(Instant)> on_tick;

 private:
  struct Sleeper {
    Instant deadline;
    bool counted;
    bool woken = false;
  };
  struct Ticket {
    explicit Ticket(FakeClock* clock) : clock(clock) {}
    ~Ticket() { end(); }
    void end() {
      if (!ended.exchange(true)) clock->depart();
    }
    FakeClock* clock;
    std::atomic<bool> ended{false};
  };
  static std::vector<std::shared_ptr<Ticket>>& departures() {
    struct Departures {
      std::vector<std::shared_ptr<Ticket>> tickets;
      ~Departures() {
        for (auto& ticket : tickets) ticket->end();
      }
    };
    thread_local Departures departures;
    return departures.tickets;
  }

  void sleep_until(Instant deadline) {
    std::unique_lock lock(mutex_);
    Sleeper me{deadline, counted_by_ == this};
    if (deadline > now_) {
      sleepers_.push_back(&me);
      if (me.counted) --running_;
      run_while_idle();
      woke_.wait(lock, [&] { return me.woken; });
    }
    const Instant at = now_;
    lock.unlock();
    if (on_tick) on_tick(at);
  }
  void release_hold() {
    std::lock_guard lock(mutex_);
    counted_by_ = nullptr;
    --running_;
    run_while_idle();
  }
  void depart() {
    std::lock_guard lock(mutex_);
    --running_;
    --adopted_;
    run_while_idle();
    ended_.notify_all();
  }
  // With the lock held: while no counted thread runs, moves time to the
  // earliest deadline and wakes every sleeper due then.
  void run_while_idle() {
    while (running_ == 0 && !sleepers_.empty()) {
      const auto earliest = std::min_element(sleepers_.begin(), sleepers_.end(),
                                             [](const Sleeper* a, const Sleeper* b) {
                                               return a->deadline < b->deadline;
                                             });
      now_ = std::max(now_, (*earliest)->deadline);
      wake_due();
    }
  }
  void wake_due() {
    const auto due =
        std::partition(sleepers_.begin(), sleepers_.end(), [&](const Sleeper* s) { return s->deadline > now_; });
    if (due == sleepers_.end()) return;
    for (auto it = due; it != sleepers_.end(); ++it) {
      (*it)->woken = true;
      if ((*it)->counted) ++running_;
    }
    sleepers_.erase(due, sleepers_.end());
    woke_.notify_all();
  }

  static inline thread_local FakeClock* counted_by_ = nullptr;

  std::mutex mutex_;
  std::condition_variable woke_;
  std::condition_variable ended_;
  const Instant start_;
  Instant now_;
  uint64_t wall_start_ms_;
  std::vector<Sleeper*> sleepers_;
  int running_ = 0;  // counted threads not asleep
  int adopted_ = 0;  // adopted threads not yet ended
};

}  // namespace tovarin::fakes
