// The window commands of the page and the process-wide orb/panel controller
// they act on.
#pragma once

#include <memory>

#include "platform/shell.h"
#include "window/orb_panel.h"

namespace tovarin {
class Dispatcher;
}

namespace tovarin::window {

// Installs the window `main` of `shell` (once, at start-up, on the main
// thread); both must outlive every later command. Until then the commands
// that act on the window answer "main window missing".
void install_main_window(platform::Shell& shell, platform::Window& window);
// The controller of the installed window, or nullptr.
std::shared_ptr<OrbPanel> main_orb_panel();

// Shows the panel from any thread; nothing when no window is installed.
void expand_installed_main_window();

}  // namespace tovarin::window

namespace tovarin {
// orb_state, panel_frame, resize_panel, set_collapsed, release_focus.
void register_window_commands(Dispatcher& dispatcher);
}  // namespace tovarin
