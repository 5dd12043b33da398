// Summoning and dismissing the panel without the page: the application menu,
// the tray menu, the global shortcut and clicks in other applications.
//
// Every handler here runs on the main thread. What it acts on comes in as
// hooks, so the rules can be driven by synthetic events.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "window/geometry.h"
#include "window/window_state.h"

namespace tovarin::window {

inline constexpr std::string_view kShortcut = "CommandOrControl+Shift+Space";
inline constexpr std::string_view kTrayId = "tovarin-tray";
inline constexpr std::string_view kTrayTooltip = "Tovarin";
// A press and release at most this far apart (points) is a click.
inline constexpr double kClickSlop = 6.0;
// Clicks elsewhere this soon after an expansion do not dismiss the panel
// (typically the click that summoned it).
inline constexpr std::chrono::milliseconds kOutsideClickGrace{400};

struct MenuItem {
  enum class Kind { Action, About, Separator, Undo, Redo, Cut, Copy, Paste, SelectAll };
  Kind kind = Kind::Action;
  std::string id;           // Action items only
  std::string text;         // Action and About items
  std::string accelerator;  // e.g. "CmdOrCtrl+Q"; empty for none
};

struct Submenu {
  std::string title;
  std::vector<MenuItem> items;
};

// "Tovarin", "Edit", "Window", in that order.
std::vector<Submenu> build_app_menu();
// "show" / "Open Tovarin", "quit" / "Quit Tovarin".
std::vector<MenuItem> build_tray_menu();

struct SummonHooks {
  std::function<void()> expand_main_window;
  std::function<void()> begin_quit_flow;
  // The application's window is the active one.
  std::function<bool()> app_is_active;
  std::function<bool()> on_main_thread;
  // The file picker is showing.
  std::function<bool()> picker_open;
  // Sends "collapse-request" to the page; false when there is no window.
  std::function<bool()> emit_collapse_request;
};

void on_menu_event(WindowState& state, const SummonHooks& hooks, std::string_view id);

struct TrayEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  enum class Button { Left, Right, Middle };
  enum class ButtonState { Up, Down };
  Kind kind = Kind::Click;
  Button button = Button::Left;
  ButtonState state = ButtonState::Up;
};
void on_tray_icon_event(const SummonHooks& hooks, const TrayEvent& event);

// The window manager's close (Alt+F4, the close button of a task switcher):
// an expanded panel collapses, as a tray program's window is expected to; on
// the orb it is a quit request.
void on_window_close_request(WindowState& state, const SummonHooks& hooks);

enum class ShortcutState { Pressed, Released };
void on_global_shortcut(const SummonHooks& hooks, ShortcutState state);

// A button event in another application; `location` is the pointer's screen
// position in points when the event arrived.
struct OutsideMouseEvent {
  enum class Kind { LeftDown, LeftUp, RightDown, OtherDown };
  Kind kind = Kind::LeftDown;
  LogicalPosition location;
};
void collapse_on_outside_click(WindowState& state, const SummonHooks& hooks, const OutsideMouseEvent& event);

}  // namespace tovarin::window
