// The window `main` as orb and panel: the five window commands, the Moved and
// Resized arms of its event handler and the routine that summons the panel.
// It acts on the shell's window and reads the shell's monitors.
//
// Everything except `expand_main_window` runs on the main thread. The page
// decides when to switch geometry (it calls set_collapsed); this class does
// the arithmetic, keeps the shared state, tells the program's own moves from
// the user's and remembers the panel size the user chooses.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string_view>

#include "platform/shell.h"
#include "util/json.h"
#include "window/geometry.h"
#include "window/window_state.h"

namespace tovarin::window {

// Moves within this distance of the program's own placement are its echo.
inline constexpr double kOwnMoveTolerance = 1.5;
// After a placement, other moves and every resize are ignored this long.
inline constexpr std::chrono::milliseconds kOwnMoveWindow{1500};

// {"edge": "left" | "right" | "top" | null}
Record orb_state_record(bool docked, uint8_t edge);
// {"h", "w", "x", "y"}; a value that is not finite is written as null.
Record panel_frame_record(const Rect& frame);

// The window's position in points (divided by 1 when the scale is unknown).
std::optional<LogicalPosition> window_logical_position(const platform::Window& window);
// Position and size in points; nullopt when any part is unknown or the scale
// is not a positive finite number.
std::optional<Rect> window_logical_frame(const platform::Window& window);
// The first monitor whose rectangle in points holds the point.
std::optional<Monitor> monitor_containing_point(const platform::Shell& shell, LogicalPosition p);
// The full frame, in points, of the first screen that holds the point.
std::optional<Rect> screen_frame_containing_point(const platform::Shell& shell, LogicalPosition p);

// Shows the window, gives it focus and sends "expand-request"; the page
// answers by calling set_collapsed(false). Any thread; failures are ignored.
void expand_main_window(platform::Shell& shell, platform::Window& window);

class OrbPanel {
 public:
  OrbPanel(WindowState& state, platform::Shell& shell, platform::Window& window)
      : state_(state), shell_(shell), window_(window) {}

  Record orb_state();
  // The panel's frame while expanded and known, else null.
  Record panel_frame();
  // Null, or the text of a failed size change.
  platform::Status set_collapsed(bool collapsed);
  // Null, "bad frame", "bad direction", "no screen" or the text of a failed
  // size or position change.
  platform::Status resize_panel(double x, double y, double w, double h, std::string_view direction);
  void release_focus();

  // The window's own events, in pixels.
  void on_moved(PhysicalPosition pos);
  void on_resized(PhysicalSize size);

  platform::Shell& shell() { return shell_; }
  platform::Window& window() { return window_; }

 private:
  platform::Status expand();
  platform::Status collapse();
  void set_panel_resizable(bool on);
  void emit_orb_docked(bool docked, uint8_t edge);
  // The monitor that holds most of the window, else the primary one.
  std::optional<Monitor> current_or_primary_monitor() const;

  WindowState& state_;
  platform::Shell& shell_;
  platform::Window& window_;
  // The next Moved event is the echo of our own snap and is ignored once.
  std::atomic<bool> suppress_next_move_{false};
};

// The Moved and Resized arms of the window's event handler; other events are
// left to their owners. True when the event was one of the two.
bool handle_geometry_event(OrbPanel& panel, const platform::WindowEvent& event);

}  // namespace tovarin::window
