// Installs the body of every command whose owning subsystem is in the build.
#pragma once

#include "ipc/dispatcher.h"

namespace tovarin {

void register_all_commands(Dispatcher& dispatcher);

}  // namespace tovarin
