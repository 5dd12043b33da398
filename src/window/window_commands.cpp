/*
 * Holds one process-wide controller for the main window and answers the page's window commands
 * through it. install_main_window stores the controller under a mutex. Handlers that act on the
 * window take their own shared pointer and call it after the mutex is released, so a slow window
 * call does not block other lookups. A failed platform call comes back as the command's error, and
 * success as null.
 */
#include "window/window_commands.h"

#include <mutex>

#include "ipc/dispatcher.h"

namespace tovarin::window {

namespace {
struct Installed {
  std::mutex mutex;
  std::shared_ptr<OrbPanel> panel;
};

Installed& installed() {
  // Allocated once and never freed, so a thread asking for the panel during process exit still
  // finds a live mutex.
  static auto* value = new Installed();
  return *value;
}

CommandResult null_or_error(const platform::Status& status) {
  if (!status) return std::unexpected(status.error());
  return Record(nullptr);
}

const std::string kNoWindow = "main window missing";
}  // namespace

void install_main_window(platform::Shell& shell, platform::Window& window) {
  auto& i = installed();
  // Built before the lock is taken, so the mutex covers only the pointer swap.
  auto panel = std::make_shared<OrbPanel>(window_state(), shell, window);
  std::lock_guard guard(i.mutex);
  i.panel = std::move(panel);
}

std::shared_ptr<OrbPanel> main_orb_panel() {
  auto& i = installed();
  std::lock_guard guard(i.mutex);
  return i.panel;
}

void expand_installed_main_window() {
  if (auto panel = main_orb_panel()) expand_main_window(panel->shell(), panel->window());
}

}  // namespace tovarin::window

namespace tovarin {

void register_window_commands(Dispatcher& dispatcher) {
  using window::main_orb_panel;
  dispatcher.register_body("orb_state", [](const CommandArgs&, const CallContext&) -> CommandResult {
    // A single copy takes docked and edge from the same moment. It reads the shared state, so it
    // answers even before a window is installed.
    const auto s = window::window_state().orb_panel_state.copy();
    return window::orb_state_record(s.docked, s.edge);
  });
  dispatcher.register_body("panel_frame", [](const CommandArgs&, const CallContext&) -> CommandResult {
    const auto panel = main_orb_panel();
    return panel ? panel->panel_frame() : Record(nullptr);
  });
  dispatcher.register_body("resize_panel", [](const CommandArgs& a, const CallContext&) -> CommandResult {
    const auto panel = main_orb_panel();
    if (!panel) return std::unexpected(window::kNoWindow);
    return window::null_or_error(
        panel->resize_panel(a.number("x"), a.number("y"), a.number("w"), a.number("h"), a.text("direction")));
  });
  dispatcher.register_body("set_collapsed", [](const CommandArgs& a, const CallContext&) -> CommandResult {
    const auto panel = main_orb_panel();
    if (!panel) return std::unexpected(window::kNoWindow);
    return window::null_or_error(panel->set_collapsed(a.boolean("collapsed")));
  });
  dispatcher.register_body("release_focus", [](const CommandArgs&, const CallContext&) -> CommandResult {
    // With no window there is no focus to release, so this answers null instead of an error.
    if (const auto panel = main_orb_panel()) panel->release_focus();
    return Record(nullptr);
  });
}

}  // namespace tovarin
