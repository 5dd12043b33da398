// The desktop shell as the rest of the program sees it: windows, monitors,
// the page's event channel, main-thread dispatch and run events.
//
// One backend implements it on the desktop (src/platform/linux/, GTK and
// WebKitGTK on X11); tests use tests/fakes/fake_shell.h. Only the composition
// root (src/app/application.cpp) picks the backend.
//
// Units: the window's own position and size, and monitors, are reported in
// physical pixels together with their scale factor; the program sets sizes and
// positions in logical points (pixels divided by the scale factor). Screen
// coordinates have their origin at the top-left of the primary monitor.
//
// Thread affinity: everything on `Window` and every `Shell` call not marked
// "any thread" must be called on the main thread (the thread that runs the
// event loop). Calls from elsewhere go through `run_on_main_thread`.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

namespace tovarin::platform {

template <class T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

struct PhysicalPosition {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct LogicalPosition {
  double x = 0;
  double y = 0;
  bool operator==(const LogicalPosition&) const = default;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};

// A screen. The work area is the screen minus panels and docks that reserve
// space (the window manager's struts).
struct Monitor {
  std::string name;
  PhysicalPosition position;
  PhysicalSize size;
  PhysicalPosition work_position;
  PhysicalSize work_size;
  double scale_factor = 1.0;
  bool operator==(const Monitor&) const = default;
};

enum class WindowEventKind {
  Moved,           // position: the new outer position in pixels
  Resized,         // size: the new outer size in pixels
  Focused,         // focused: whether the window now has the keyboard
  CloseRequested,  // the window manager asked to close the window
  DragEnter,       // files dragged over the window: paths, position
  DragOver,        // position
  DragDrop,        // paths, position
  DragLeave,
};

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::Moved;
  PhysicalPosition position;
  PhysicalSize size;
  bool focused = false;
  std::vector<std::string> paths;
  // DragEnter, DragDrop: parallel to paths; an entry that names no file of
  // this computer (another computer's file, a network location, a link no
  // local path comes from), which is never read: its path is only its name.
  std::vector<bool> foreign;
};

// Window-manager hints that make a floating panel. The floating-panel layer
// (floating_panel.h) names them; the backend only applies them.
struct PanelHints {
  bool keep_above = false;       // stacked above normal windows
  bool sticky = false;           // shown on every workspace
  bool skip_taskbar = false;     // no taskbar entry
  bool skip_pager = false;       // not in the pager or the window switcher
  bool utility = false;          // a utility window: not cycled through, no activation on map
  bool focus_on_map = true;      // takes the keyboard when shown
  bool operator==(const PanelHints&) const = default;
};

class Window {
 public:
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;

  // For a short while after the program set them, the size and position it
  // asked for, so that a window manager still catching up is not read as the
  // user's doing.
  virtual Result<PhysicalPosition> outer_position() const = 0;
  virtual Result<PhysicalSize> outer_size() const = 0;
  virtual Result<double> scale_factor() const = 0;
  // The monitor that holds most of the window, or none when it is on no screen.
  virtual Result<std::optional<Monitor>> current_monitor() const = 0;
  virtual bool is_visible() const = 0;

  virtual Status set_size(LogicalSize size) = 0;
  virtual Status set_position(LogicalPosition position) = 0;
  virtual Status set_position_px(PhysicalPosition position) = 0;
  // None removes the bound.
  virtual Status set_min_size(std::optional<LogicalSize> size) = 0;
  virtual Status set_max_size(std::optional<LogicalSize> size) = 0;
  // Whether the user may resize the window through the window manager.
  virtual Status set_resizable(bool resizable) = 0;

  virtual Status show() = 0;
  virtual Status hide() = 0;
  // Gives the window the keyboard (activates it).
  virtual Status set_focus() = 0;
  // Hands the keyboard back to the window that had it before this one took it;
  // nothing when this window does not have it.
  virtual Status release_focus() = 0;

  // The hints last applied (all false but focus_on_map before the first call).
  virtual PanelHints panel_hints() const = 0;
  virtual Status apply_panel_hints(const PanelHints& hints) = 0;

  // The one handler of this window's events, called on the main thread.
  // Installing a handler replaces the previous one.
  virtual void set_event_handler(std::function<void(const WindowEvent&)> handler) = 0;
};

enum class RunEventKind {
  Ready,          // the loop has started and setup has run
  ExitRequested,  // someone asked to end the application; may be prevented
  Exit,           // the application is ending; the loop stops after this
  Reopen,         // the launcher asked for the running application again
};

struct RunEvent {
  RunEventKind kind = RunEventKind::Ready;
  // ExitRequested: the code the program asked for; none when the request came
  // from outside (the window manager closing the window).
  std::optional<int> exit_code;
  // ExitRequested: call to keep the application running.
  std::function<void()> prevent_exit;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // Any thread. Runs `task` on the main thread: at once when called there,
  // else queued; queued tasks run in the order they were posted.
  virtual void run_on_main_thread(std::function<void()> task) = 0;
  // Any thread.
  virtual bool on_main_thread() const = 0;

  // Any thread. Delivers `event` with its payload to every listener the page
  // registered for it. Events reach the page in the order they were emitted,
  // also across threads (the order of the emit calls).
  virtual void emit(std::string_view event, const Record& payload) = 0;

  virtual Window* window(std::string_view label) = 0;
  // Whether one of the application's windows has the keyboard.
  virtual bool is_active() const = 0;
  virtual Result<std::vector<Monitor>> available_monitors() const = 0;
  virtual Result<std::optional<Monitor>> primary_monitor() const = 0;

  // Any thread. Asks to end the application with `code`: the run-event handler
  // sees ExitRequested with the code, then Exit, then the loop stops and the
  // process ends with the code. `reason` says why, in the exit's log line.
  virtual void request_exit(int code, std::string reason) = 0;
};

}  // namespace tovarin::platform
