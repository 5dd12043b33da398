// Events to the page: a name and a JSON payload, emitted from any thread.
#pragma once

#include <memory>
#include <string_view>

#include "util/json.h"

namespace tovarin {

// The application handle's emitting side. Implementations accept calls from
// any thread and deliver events to the page in the order they were emitted.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, const Record& payload) = 0;
};

using AppHandle = std::shared_ptr<EventSink>;

}  // namespace tovarin
