#include "util/fifo_slots.h"

#include <algorithm>

namespace tovarin {

FifoSlots::Slot::~Slot() {
  if (owner_ != nullptr) owner_->give_back();
}

FifoSlots::Slot FifoSlots::take() {
  std::unique_lock lock(mutex_);
  const uint64_t ticket = next_ticket_++;
  turn_.wait(lock, [&] { return ticket < returned_ + capacity_; });
  return Slot(this);
}

void FifoSlots::give_back() {
  {
    std::lock_guard lock(mutex_);
    ++returned_;
  }
  // Every waiter checks its own ticket; only the next one in line goes in.
  turn_.notify_all();
}

size_t FifoSlots::held() const {
  std::lock_guard lock(mutex_);
  return static_cast<size_t>(std::min(next_ticket_, returned_ + capacity_) - returned_);
}

uint64_t FifoSlots::taken() const {
  std::lock_guard lock(mutex_);
  return next_ticket_;
}

}  // namespace tovarin
