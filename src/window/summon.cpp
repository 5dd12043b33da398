/*
 * Defines the menus and maps menu, tray, close, shortcut and mouse input to one of three hooks:
 * expand the window, ask for a collapse, or begin quitting. The ids given in the two menu builders
 * are the strings on_menu_event compares, so they must change together; an unknown id does
 * nothing. Whether the panel is expanded decides what closing the window does and can let Ctrl+Q
 * through. Outside clicks are judged across two events, with the press point held in the state in
 * between.
 */
#include "window/summon.h"

#include <cmath>

namespace tovarin::window {

std::vector<Submenu> build_app_menu() {
  using K = MenuItem::Kind;
  return {
      {"Tovarin",
       {{K::About, "", "About Tovarin", ""}, {K::Separator, "", "", ""}, {K::Action, "app-quit", "Quit Tovarin", "CmdOrCtrl+Q"}}},
      {"Edit",
       {{K::Undo, "", "", ""},
        {K::Redo, "", "", ""},
        {K::Separator, "", "", ""},
        {K::Cut, "", "", ""},
        {K::Copy, "", "", ""},
        {K::Paste, "", "", ""},
        {K::SelectAll, "", "", ""}}},
      {"Window", {{K::Action, "win-show", "Open Tovarin", ""}}},
  };
}

std::vector<MenuItem> build_tray_menu() {
  return {{MenuItem::Kind::Action, "show", "Open Tovarin", ""}, {MenuItem::Kind::Action, "quit", "Quit Tovarin", ""}};
}

void on_menu_event(WindowState& state, const SummonHooks& hooks, std::string_view id) {
  if (id == "show" || id == "win-show") {
    hooks.expand_main_window();
  } else if (id == "quit") {
    hooks.begin_quit_flow();
  } else if (id == "app-quit") {
    // Ctrl+Q reaches us while the user works elsewhere only through the
    // expanded panel; with the orb collapsed and another window active it
    // is not meant for us.
    if ((hooks.on_main_thread() && hooks.app_is_active()) || state.orb_panel_state.copy().expanded)
      hooks.begin_quit_flow();
  }
}

void on_tray_icon_event(const SummonHooks& hooks, const TrayEvent& e) {
  // Acting on the release alone makes one click count once.
  if (e.kind == TrayEvent::Kind::Click && e.button == TrayEvent::Button::Left &&
      e.state == TrayEvent::ButtonState::Up)
    hooks.expand_main_window();
}

void on_window_close_request(WindowState& state, const SummonHooks& hooks) {
  if (state.orb_panel_state.copy().expanded) {
    (void)hooks.emit_collapse_request();
  } else {
    hooks.begin_quit_flow();
  }
}

void on_global_shortcut(const SummonHooks& hooks, ShortcutState s) {
  if (s == ShortcutState::Pressed) hooks.expand_main_window();
}

void collapse_on_outside_click(WindowState& state, const SummonHooks& hooks, const OutsideMouseEvent& e) {
  if (!hooks.on_main_thread()) return;
  using K = OutsideMouseEvent::Kind;
  if (e.kind == K::LeftDown) {
    state.mouse_down_point.store(e.location);
    return;
  }
  if (e.kind == K::LeftUp) {
    const auto press = state.mouse_down_point.copy();
    if (!press) return;
    // Cleared at once, so a press pairs with one release; a release with no press on record is
    // ignored.
    state.mouse_down_point.store(std::nullopt);
    // A press at (100, 100) and a release at (103, 104) are 5 apart; a distance equal to
    // kClickSlop still counts as a click.
    if (std::hypot(e.location.x - press->x, e.location.y - press->y) > kClickSlop) return;  // a drag
  }
  const bool expanded = state.orb_panel_state.copy().expanded;
  const auto expanded_at = state.last_expand_at.copy();
  if (!expanded || !expanded_at || hooks.picker_open()) return;
  // Keeps a click that comes with the summoning from collapsing the panel as soon as it opens.
  if (within(state.now(), *expanded_at, kOutsideClickGrace)) return;
  (void)hooks.emit_collapse_request();
}

}  // namespace tovarin::window
