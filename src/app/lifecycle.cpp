/*
 * Binds the quit flow, the event loop's hooks and the deep links to the process-wide shell,
 * recorder and window state. The launch's own links only store a session during setup, for the
 * page to take later. A later launch's links go through on_deep_link_urls, which stores, announces
 * and expands the panel. The helpers ask for the shell at each call and do nothing while there is
 * none.
 */
#include "app/lifecycle.h"

#include "app/deep_links.h"
#include "platform/app_handle.h"
#include "recorder/recording.h"
#include "window/state_files.h"
#include "window/window_commands.h"

namespace tovarin {

namespace {

void emit_to_page(std::string_view event, const Record& payload) {
  if (platform::Shell* shell = platform::app_shell()) shell->emit(event, payload);
}

void request_exit(int code, std::string_view reason) {
  if (platform::Shell* shell = platform::app_shell()) shell->request_exit(code, std::string(reason));
}

DeepLinkHooks deep_link_hooks() {
  return {.emit = emit_to_page, .expand_main_window = [] { window::expand_installed_main_window(); }};
}

}  // namespace

// The hooks read the shell and the recorder only when they run, so making them during static
// initialisation needs neither to exist. The object is not deleted, so no destructor takes it away
// at exit.
QuitFlow& QUIT_FLOW = *new QuitFlow(QuitHooks{
      .main_window_exists =
          [] {
            platform::Shell* shell = platform::app_shell();
            return shell != nullptr && shell->window("main") != nullptr;
          },
      .is_recording = [] { return RECORDER.is_recording(); },
      .expand_main_window = [] { window::expand_installed_main_window(); },
      .emit = emit_to_page,
      .request_exit = request_exit,
      .start_watchdog = start_quit_watchdog_thread,
  });

RunEventHooks program_run_event_hooks() {
  return RunEventHooks{
      .close_recordings = [] { close_recordings_at_exit(RECORDER); },
      .save_window_state =
          [] {
            // The saver writes every 800 ms; what changed since its last
            // round is written now.
            window::save_orb_state(window::window_state());
            window::save_panel_state(window::window_state());
          },
      .is_recording = [] { return RECORDER.is_recording(); },
      .begin_quit_flow = [] { QUIT_FLOW.begin(); },
      .expand_main_window = [] { window::expand_installed_main_window(); },
  };
}

void register_lifecycle_commands(Dispatcher& dispatcher) {
  dispatcher.register_body("quit_now", [](const CommandArgs&, const CallContext&) -> CommandResult {
    // Without a shell an exit request would be silently dropped, so the page gets an error instead
    // of a success that ends nothing.
    if (platform::app_shell() == nullptr) return std::unexpected(std::string("application handle missing"));
    QUIT_FLOW.quit_now();
    return Record(nullptr);
  });
  dispatcher.register_body("take_pending_session", [](const CommandArgs&, const CallContext&) -> CommandResult {
    // Taking empties the slot: a second call answers null until another link stores a session.
    auto session = PENDING_SESSION.take();
    return session ? Record(std::move(*session)) : Record(nullptr);
  });
}

// The step owns its copy of the arguments and parses them when setup runs it, not when it is made.
SetupSteps::Step keep_launch_session(std::vector<std::string> launch_arguments) {
  return [arguments = std::move(launch_arguments)](platform::Shell&) {
    PENDING_SESSION.store(collect_session_fragments(deep_link_arguments(arguments)));
  };
}

void on_second_launch(const std::vector<std::string>& arguments) {
  const auto links = deep_link_arguments(arguments);
  // Also the case when the arguments were refused for their size: the panel still opens, but no
  // session is taken.
  if (links.empty()) {
    window::expand_installed_main_window();
    return;
  }
  // The links are already normalised, so the second pass inside on_deep_link_urls leaves them
  // unchanged.
  on_deep_link_urls(deep_link_payload(links), PENDING_SESSION, deep_link_hooks());
}

}  // namespace tovarin
