#include "app/command_registry.h"

namespace tovarin {

// Each subsystem offers one register_*_commands function; add its call here.
void register_all_commands(Dispatcher& dispatcher) { (void)dispatcher; }

}  // namespace tovarin
