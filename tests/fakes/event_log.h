// Records the events a component emits to the page, for tests of any area.
// The emitters made by `sink()` share the log's state, so a thread that
// outlives the log can still emit safely.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "util/events.h"

namespace tovarin::fakes {

struct Event {
  std::string name;
  Record payload;
};

class EventLog {
 public:
  EmitEvent sink() {
    return [state = state_](std::string_view name, const Record& payload) {
      std::lock_guard lock(state->mutex);
      state->events.push_back({std::string(name), payload});
      state->changed.notify_all();
    };
  }
  std::vector<Event> all() const {
    std::lock_guard lock(state_->mutex);
    return state_->events;
  }
  // The payloads of the events of that name, in order.
  std::vector<Record> named(std::string_view name) const {
    std::vector<Record> out;
    for (const auto& e : all())
      if (e.name == name) out.push_back(e.payload);
    return out;
  }
  // Takes the events of that name (every event when empty) out of the log.
  std::vector<Event> take(std::string_view name = {}) {
    std::lock_guard lock(state_->mutex);
    std::vector<Event> out, kept;
    for (auto& e : state_->events) (name.empty() || e.name == name ? out : kept).push_back(e);
    state_->events = std::move(kept);
    return out;
  }
  // Waits (real time) until an event of that name has arrived `count` times.
  bool wait_for(std::string_view name, size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, limit, [&] {
      size_t n = 0;
      for (const auto& e : state_->events) n += e.name == name;
      return n >= count;
    });
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Event> events;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tovarin::fakes
