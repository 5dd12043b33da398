#include "app/command_registry.h"

#include "net/net_commands.h"
#include "window/window_commands.h"

namespace tovarin {

// Each subsystem offers one register_*_commands function; add its call here.
void register_all_commands(Dispatcher& dispatcher) {
  register_net_commands(dispatcher);
  register_window_commands(dispatcher);
}

}  // namespace tovarin
