#include "util/runtime.h"

#include <atomic>
#include <chrono>
#include <latch>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

namespace tovarin {
namespace {

using namespace std::chrono_literals;

TEST(Runtime, TasksRunOnTheirPools) {
  std::atomic<Runtime::Pool> task_pool{Runtime::Pool::None}, blocking_pool{Runtime::Pool::None};
  {
    Runtime runtime(2, 2, 4, 1s);
    runtime.spawn([&] { task_pool = Runtime::current_pool(); });
    runtime.spawn_blocking([&] { blocking_pool = Runtime::current_pool(); });
  }  // the destructor waits for both
  EXPECT_EQ(task_pool, Runtime::Pool::Worker);
  EXPECT_EQ(blocking_pool, Runtime::Pool::Blocking);
  EXPECT_EQ(Runtime::current_pool(), Runtime::Pool::None);
}

TEST(Runtime, PoolsGrowSoBlockedTasksDoNotStarveOthers) {
  // Eight tasks that each wait for all the others can only finish when the
  // pool runs them at once.
  constexpr int kTasks = 8;
  for (bool blocking : {false, true}) {
    std::latch all_running(kTasks);
    std::atomic<int> done{0};
    {
      Runtime runtime(1, 16, 16, 1s);
      for (int i = 0; i < kTasks; ++i) {
        auto task = [&] {
          all_running.count_down();
          all_running.wait();
          ++done;
        };
        blocking ? runtime.spawn_blocking(task) : runtime.spawn(task);
      }
    }
    EXPECT_EQ(done, kTasks) << blocking;
  }
}

TEST(Runtime, IdleBlockingThreadsLeaveAndTheNextTaskStillRuns) {
  Runtime runtime(1, 1, 4, 20ms);
  std::atomic<int> done{0};
  runtime.spawn_blocking([&] { ++done; });
  std::this_thread::sleep_for(100ms);  // the idle thread has left by now
  std::latch second(1);
  runtime.spawn_blocking([&] {
    ++done;
    second.count_down();
  });
  second.wait();
  EXPECT_EQ(done, 2);
}

}  // namespace
}  // namespace tovarin
