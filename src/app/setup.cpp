/*
 * Runs the supplied start-up steps in a fixed order: window state and appearance first, then the
 * listeners, then the tray and the shortcut. A missing main window stops it before any step has
 * run. A missing icon or a failing tray or shortcut stops it with the earlier steps already done,
 * and they are not undone here.
 */
#include "app/setup.h"

#include "platform/floating_panel.h"
#include "util/log.h"

namespace tovarin {

std::expected<void, SetupError> setup_app(platform::Shell& shell, const platform::AppContext& context,
                                          const SetupSteps& steps) {
  platform::Window* main = shell.window("main");
  if (main == nullptr) return std::unexpected(SetupError{SetupError::Kind::Fatal, "main window missing"});

  if (steps.restore_window_state) steps.restore_window_state(shell);
  if (steps.start_state_saver) steps.start_state_saver(shell);

  // The window becomes the floating panel before it is first shown: window
  // managers read its type when it is mapped.
  if (auto made = main->apply_panel_hints(platform::kFloatingPanelHints); !made)
    log_line("could not make the window a panel: " + made.error());

  // With a restore step given, showing the window is left to that step.
  if (steps.restore_orb) {
    shell.run_on_main_thread([&shell, &steps] { steps.restore_orb(shell); });
  } else {
    (void)main->show();
  }

  if (steps.listen_deep_links) steps.listen_deep_links(shell);
  if (steps.install_window_events) steps.install_window_events(shell, *main);
  if (steps.set_quit_handle) steps.set_quit_handle(shell);
  if (steps.install_quit_handler) steps.install_quit_handler(shell);
  if (steps.install_outside_clicks) steps.install_outside_clicks(shell);

  // Checked even when no tray step is given, so a context without an icon fails the setup either
  // way.
  if (!context.icon) return std::unexpected(SetupError{SetupError::Kind::Fatal, "default icon missing"});
  if (steps.create_tray) {
    if (auto tray = steps.create_tray(shell, *context.icon); !tray) {
      return std::unexpected(SetupError{SetupError::Kind::Hook, tray.error()});
    }
  }
  if (steps.register_shortcut) {
    if (auto shortcut = steps.register_shortcut(shell); !shortcut) {
      return std::unexpected(SetupError{SetupError::Kind::Hook, shortcut.error()});
    }
  }
  return {};
}

}  // namespace tovarin
