// A bounded multi-producer, single-consumer channel.
//
// The channel is closed for the receiver once every Sender is gone, and for
// senders once the Receiver is gone. Senders never block.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tovarin {

enum class SendStatus { Sent, Full, Closed };

namespace channel_detail {
template <class T>
struct State {
  explicit State(size_t capacity) : capacity(capacity) {}
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> items;
  size_t capacity;
  size_t senders = 1;
  bool receiver_alive = true;
};
}  // namespace channel_detail

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { reset(); }

  SendStatus try_send(T item) {
    if (!state_) return SendStatus::Closed;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return SendStatus::Closed;
      if (state_->items.size() >= state_->capacity) return SendStatus::Full;
      state_->items.push_back(std::move(item));
    }
    state_->ready.notify_one();
    return SendStatus::Sent;
  }

  // Drops this end; the last one closes the channel for the receiver.
  void reset() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      --state_->senders;
    }
    state_->ready.notify_all();
    state_.reset();
  }

 private:
  std::shared_ptr<channel_detail::State<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    reset();
    state_ = std::move(other.state_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { reset(); }

  // The next item without waiting, or nothing.
  std::optional<T> try_recv() {
    std::lock_guard lock(state_->mutex);
    return pop();
  }

  // Waits for the next item; nothing once the channel is closed and empty.
  std::optional<T> recv() {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [this] { return !state_->items.empty() || state_->senders == 0; });
    return pop();
  }

  // True once every sender is gone and nothing is left to take.
  bool closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->senders == 0 && state_->items.empty();
  }

 private:
  std::optional<T> pop() {
    if (state_->items.empty()) return std::nullopt;
    T item = std::move(state_->items.front());
    state_->items.pop_front();
    return item;
  }
  void reset() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    state_->items.clear();
  }

  std::shared_ptr<channel_detail::State<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(size_t capacity) {
  auto state = std::make_shared<channel_detail::State<T>>(capacity);
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace tovarin
