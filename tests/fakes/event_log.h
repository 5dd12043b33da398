// Records the events a component emits to the page, for tests. The log must
// outlive every emitter made by `sink()`.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "util/events.h"

namespace tovarin::testing {

struct Event {
  std::string name;
  Record payload;
};

class EventLog {
 public:
  EmitEvent sink() {
    return [this](std::string_view name, const Record& payload) {
      std::lock_guard lock(mutex_);
      events_.push_back({std::string(name), payload});
      changed_.notify_all();
    };
  }
  std::vector<Event> all() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<Record> named(std::string_view name) const {
    std::vector<Record> out;
    for (const auto& e : all())
      if (e.name == name) out.push_back(e.payload);
    return out;
  }
  // Waits (real time) until an event of that name has arrived `count` times.
  bool wait_for(std::string_view name, size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      size_t n = 0;
      for (const auto& e : events_) n += e.name == name;
      return n >= count;
    });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

}  // namespace tovarin::testing
