// The window area's part of the start-up: window state, the orb restore, the
// main window's geometry events, the tray, the global shortcut, clicks
// elsewhere and the application menu's accelerator.
#pragma once

#include <functional>

#include "platform/setup_steps.h"

namespace tovarin::window::x11 {

struct WindowSetupOptions {
  // What "Quit Tovarin" and Ctrl+Q start; without one they ask the shell to
  // exit.
  std::function<void()> begin_quit_flow;
  // Whether the file picker is showing; without one it never is.
  std::function<bool()> picker_open;
  // The file drag-and-drop arm of the main window's handler; false for
  // events of other kinds.
  std::function<bool(const platform::WindowEvent&)> on_file_drag;
};

// Fills the steps of `steps` that this area owns.
void add_window_setup_steps(SetupSteps& steps, WindowSetupOptions options = {});

}  // namespace tovarin::window::x11
