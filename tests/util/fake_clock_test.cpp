// The virtual clock that the threaded tests run on: sleepers on several
// threads wake at their own deadlines, in order, and a holder stops time.
#include "fakes/fake_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tovarin {
namespace {

using namespace std::chrono_literals;

TEST(FakeClock, SleepersOnSeveralThreadsWakeAtTheirOwnDeadlinesInOrder) {
  fakes::FakeClock clock;
  const Instant start = clock.now();
  std::mutex mutex;
  std::vector<std::pair<Duration, Duration>> wakes;  // (period, woke at)
  std::vector<std::thread> threads;
  auto held = clock.hold();  // all three start at the same instant
  for (const Duration period : {Duration(30ms), Duration(70ms), Duration(110ms)}) {
    threads.emplace_back(clock.adopt([&, period] {
      for (int i = 0; i < 5; ++i) {
        clock.sleep_for(period);
        std::this_thread::sleep_for(1ms);  // work between sleeps takes no virtual time
        std::lock_guard lock(mutex);
        wakes.emplace_back(period, clock.now() - start);
      }
    }));
  }
  held.release();
  for (auto& thread : threads) thread.join();

  ASSERT_EQ(wakes.size(), 15u);
  EXPECT_TRUE(std::is_sorted(wakes.begin(), wakes.end(), [](auto& a, auto& b) { return a.second < b.second; }));
  for (const Duration period : {Duration(30ms), Duration(70ms), Duration(110ms)}) {
    int n = 0;
    for (const auto& [p, at] : wakes) {
      if (p != period) continue;
      EXPECT_EQ(at, period * ++n);
    }
    EXPECT_EQ(n, 5);
  }
}

TEST(FakeClock, ALoneSleeperJumpsAndAHolderStopsTime) {
  fakes::FakeClock clock;
  const Instant start = clock.now();
  clock.sleep_for(1h);
  EXPECT_EQ(clock.now() - start, 1h);

  auto held = clock.hold();
  std::atomic<int> ticks{0};
  std::thread ticker(clock.adopt([&] {
    while (ticks < 10) {
      clock.sleep_for(10ms);
      ++ticks;
    }
  }));
  std::this_thread::sleep_for(5ms);  // real time passes, virtual time does not
  EXPECT_EQ(ticks, 0);
  const Instant before = clock.now();
  clock.sleep_for(35ms);
  EXPECT_EQ(clock.now() - before, 35ms);
  EXPECT_EQ(ticks, 3);
  held.release();
  ticker.join();
  EXPECT_EQ(ticks, 10);
}

}  // namespace
}  // namespace tovarin
