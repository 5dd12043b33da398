// The desktop's ways to summon and dismiss the panel on X11: the tray
// indicator, the global shortcut, button presses in other applications (XInput2
// raw events on the root window) and the application menu's accelerator.
//
// Thread affinity: create and use on the GTK main thread, after GTK is
// initialised; every callback is called there.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "window/summon.h"

typedef struct _GtkWindow GtkWindow;

namespace tovarin::window::x11 {

// A tray indicator with the "Open Tovarin" / "Quit Tovarin" menu. Indicator
// hosts open the menu on a click of the icon and report no icon clicks to the
// application, so the panel is opened from the menu's "Open Tovarin".
class Tray {
 public:
  virtual ~Tray() = default;
};

// `icon_png` is written as "tovarin-tray.png" into `icon_dir` (created 0700),
// from where the indicator host loads it.
std::expected<std::unique_ptr<Tray>, std::string> create_tray(std::string_view icon_png,
                                                              const std::filesystem::path& icon_dir,
                                                              std::function<void(std::string_view)> on_menu);

struct ShortcutFailure {
  enum class Kind { Parse, Grab };
  Kind kind;
  std::string text;
};
// Grabs the accelerator on the whole display. The key grabber reports only
// presses, so the handler sees Pressed alone.
std::expected<void, ShortcutFailure> register_global_shortcut(std::string_view accelerator,
                                                             std::function<void(ShortcutState)> handler);

// Left, right and other button presses and left releases anywhere on the
// display that do not land on one of this application's windows. Wheel
// "buttons" are not clicks and are skipped.
class OutsideClickMonitor {
 public:
  virtual ~OutsideClickMonitor() = default;
};
std::expected<std::unique_ptr<OutsideClickMonitor>, std::string> start_outside_click_monitor(
    std::function<void(const OutsideMouseEvent&)> handler);

// The application menu's accelerators (Ctrl+Q for "app-quit") on `window`;
// the editing items are the web view's own keys.
void install_app_menu_accelerators(GtkWindow* window, std::function<void(std::string_view)> on_menu);

}  // namespace tovarin::window::x11
