// The steps of the start-up setup that the areas fill in: each installs one
// way the outside world reaches the program. The setup (src/app) runs them in
// a fixed order, once, on the main thread.
#pragma once

#include <functional>

#include "platform/app_context.h"
#include "platform/shell.h"

namespace tovarin {

struct SetupSteps {
  using Step = std::function<void(platform::Shell&)>;
  // Finds the window-state folder and restores the panel size from it.
  Step restore_window_state;
  // Starts the window-state saver thread.
  Step start_state_saver;
  // Places the orb from the saved state and shows the window; runs on the
  // main thread.
  Step restore_orb;
  // Listens for deep links and keeps the session of the launch links.
  Step listen_deep_links;
  // Installs the one event handler of `main`.
  std::function<void(platform::Shell&, platform::Window&)> install_window_events;
  // Keeps the application handle for the system quit.
  Step set_quit_handle;
  // Installs the system quit handler.
  Step install_quit_handler;
  // Installs the watch on clicks in other applications.
  Step install_outside_clicks;
  // Creates the tray icon with its menu; an error fails the start.
  std::function<platform::Status(platform::Shell&, const platform::Icon&)> create_tray;
  // Registers the global shortcut. Only a shortcut that does not parse, or a
  // facility that cannot be set up at all, is an error (the start fails). A
  // shortcut that cannot be grabbed (another program holds it, or the session
  // allows no global grabs) is logged by the step and the start goes on: the
  // tray and the launcher still reach the panel.
  std::function<platform::Status(platform::Shell&)> register_shortcut;
};

}  // namespace tovarin
