// When the X connection is lost (the user logged out, the X server ended or
// crashed) Xlib cannot go on and ends the process. The program first does
// the exit work that needs no display (closing recordings, writing files),
// then ends with code 0.
#pragma once

#include <functional>

namespace tovarin::platform::gtk {

// Replaces the toolkit's handler; call after the display is open. `last_work`
// runs on the thread that noticed the loss (the main thread) and must make no
// X or GTK call.
void on_display_connection_lost(std::function<void()> last_work);

}  // namespace tovarin::platform::gtk
