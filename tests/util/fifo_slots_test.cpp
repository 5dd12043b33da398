#include "util/fifo_slots.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tovarin {
namespace {

bool settled(const std::function<bool()>& done) {
  for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

// Two places held; four more callers queue up one after another. As places
// come back, the callers go in strictly in the order they asked, never more
// than two holders at once.
TEST(FifoSlots, WaitersGoInInTheOrderTheyAskedAndNeverBeyondCapacity) {
  FifoSlots slots(2);
  std::optional<FifoSlots::Slot> first(slots.take());
  std::optional<FifoSlots::Slot> second(slots.take());
  EXPECT_EQ(slots.held(), 2u);

  std::mutex mutex;
  std::vector<int> order;
  size_t most_held = 0;
  std::vector<std::thread> callers;
  for (int i = 0; i < 4; ++i) {
    callers.emplace_back([&, i] {
      const FifoSlots::Slot slot = slots.take();
      std::lock_guard lock(mutex);
      order.push_back(i);
      most_held = std::max(most_held, slots.held());
    });
    EXPECT_TRUE(settled([&] { return slots.taken() == static_cast<uint64_t>(i + 3); })) << i;
  }
  EXPECT_EQ(slots.held(), 2u);
  {
    std::lock_guard lock(mutex);
    EXPECT_TRUE(order.empty());
  }

  // The second holder leaves first: the place goes to the longest waiter.
  second.reset();
  EXPECT_TRUE(settled([&] {
    std::lock_guard lock(mutex);
    return order.size() == 4;
  }));
  first.reset();
  for (auto& t : callers) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_LE(most_held, 2u);
  EXPECT_EQ(slots.held(), 0u);
  EXPECT_EQ(slots.taken(), 6u);
}

}  // namespace
}  // namespace tovarin
