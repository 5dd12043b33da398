#include "app/command_registry.h"

#include "window/window_commands.h"

namespace tovarin {

// Each subsystem offers one register_*_commands function; add its call here.
void register_all_commands(Dispatcher& dispatcher) { register_window_commands(dispatcher); }

}  // namespace tovarin
