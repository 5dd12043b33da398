// A fixed number of places that threads take in turns: at most `capacity`
// holders at once, and the others wait and are let in strictly in the order
// they asked (first come, first served), so a waiter is never overtaken.
//
// Guarantees: every `take` is answered once enough earlier holders have
// given their places back; a place goes back when its `Slot` is destroyed.
// Not guaranteed: any bound on the wait beyond that (a holder that never
// lets go blocks everyone behind it), or a way to give up waiting.
//
// Thread affinity: none; every member may be called from any thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace tovarin {

class FifoSlots {
 public:
  explicit FifoSlots(size_t capacity) : capacity_(capacity) {}
  FifoSlots(const FifoSlots&) = delete;
  FifoSlots& operator=(const FifoSlots&) = delete;

  // One place, held until destroyed; move-only.
  class Slot {
   public:
    Slot(Slot&& other) noexcept : owner_(other.owner_) { other.owner_ = nullptr; }
    Slot& operator=(Slot&&) = delete;
    Slot(const Slot&) = delete;
    ~Slot();

   private:
    friend class FifoSlots;
    explicit Slot(FifoSlots* owner) : owner_(owner) {}
    FifoSlots* owner_;
  };

  // Blocks until it is this caller's turn and a place is free.
  [[nodiscard]] Slot take();

  // Places held now; every `take` so far, answered or still waiting.
  size_t held() const;
  uint64_t taken() const;

 private:
  void give_back();

  const size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable turn_;
  // Tickets are handed out in arrival order and let in in that order:
  // returned_ + capacity_ tickets have been let in so far (or all of them,
  // when fewer were taken), so ticket t goes in once t < returned_ + capacity_.
  uint64_t next_ticket_ = 0;
  uint64_t returned_ = 0;
};

}  // namespace tovarin
