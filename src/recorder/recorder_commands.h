// The recorder's commands on the dispatcher.
#pragma once

#include "ipc/dispatcher.h"

namespace tovarin {

void register_recorder_commands(Dispatcher& dispatcher);

}  // namespace tovarin
