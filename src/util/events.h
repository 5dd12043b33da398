// Events to the page: a name and a JSON payload.
#pragma once

#include <functional>
#include <string_view>

#include "util/json.h"

namespace tovarin {

// The application handle's emitting side: callable from any thread; events
// reach the page in the order they were emitted. A failed emit is the
// emitter's to ignore.
using EmitEvent = std::function<void(std::string_view event, const Record& payload)>;

}  // namespace tovarin
