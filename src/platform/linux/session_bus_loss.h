// The end of the session bus connection, as a way the program ends. GLib's
// own answer to a bus that closes is to raise SIGTERM in the process, which
// would end the program as if it had been asked to from outside; the program
// is told instead, to say why it ends.
//
// Thread affinity: main thread; `on_lost` runs on the main thread.
#pragma once

#include <functional>

namespace tovarin::platform::gtk {

// Watches the session bus connection the process already holds (the single
// instance's); does nothing without one.
void on_session_bus_lost(std::function<void()> on_lost);

}  // namespace tovarin::platform::gtk
