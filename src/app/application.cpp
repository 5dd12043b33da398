#include "app/application.h"

#include <cstdlib>
#include <memory>
#include <optional>

#include "app/app_context.h"
#include "app/command_registry.h"
#include "app/page_origins.h"
#include "app/setup.h"
#include "platform/app_handle.h"
#include "platform/floating_panel.h"
#include "platform/linux/gtk_shell.h"
#include "util/log.h"
#include "util/runtime.h"
#include "util/thread.h"
#include "window/linux/window_setup.h"
#include "window/state_files.h"

namespace tovarin {

namespace {

constexpr size_t kContextStackBytes = 8 * 1024 * 1024;

[[noreturn]] void fatal(const std::string& text) {
  log_line(text);
  std::exit(kFatalExitCode);
}

// The generated context is large (the whole page as tables); it is built once
// on a thread of its own with a roomy stack, joined at once.
platform::AppContext build_context_on_own_thread(std::span<const platform::EmbeddedAsset> page) {
  std::optional<platform::AppContext> built;
  auto thread = NamedThread::spawn("tovarin-context", kContextStackBytes, [&built, page] {
    auto context = build_app_context(embedded::config_files(), page);
    if (!context) {
      log_line("building the generated application context failed: " + context.error());
      std::exit(kFatalExitCode);
    }
    built = std::move(*context);
  });
  if (!thread) fatal("unable to create thread with 8MiB stack: " + thread.error());
  thread->join();
  return std::move(*built);
}

// The pieces of the start-up that other areas of the program own. Each area
// adds its steps here as it lands.
SetupSteps program_setup_steps() {
  SetupSteps steps;
  window::x11::add_window_setup_steps(steps, platform::panel_registry());
  return steps;
}

// The handler of the event loop's run events (exit requests, the exit
// itself, a reopen from the launcher). Without a handler every exit request
// is let through.
void on_run_event(const platform::RunEvent& event) {
  if (event.kind == platform::RunEventKind::Exit) {
    // The saver writes every 800 ms; what changed since its last round is
    // written now.
    window::save_orb_state(window::window_state());
    window::save_panel_state(window::window_state());
  }
}

}  // namespace

int run_application() { return run_application(ApplicationOptions{}); }

int run_application(const ApplicationOptions& options) {
  // The command dispatcher is the bridge's handler of every program command.
  // It and the shell are never destroyed: commands still running on the
  // runtime when the loop ends may answer through them while the process exits.
  static Dispatcher& dispatcher = *new Dispatcher(runtime());
  register_all_commands(dispatcher);
  if (options.register_extra_commands) options.register_extra_commands(dispatcher);

  platform::AppContext context = build_context_on_own_thread(options.page.value_or(embedded::page_assets()));
  if (auto served = serve_run_origins(context.assets); !served) fatal(served.error());

  auto created = platform::gtk::GtkShell::create(
      context, [](std::string command, Json args, std::string window, platform::Reply reply) {
        dispatcher.handle(Invoke{std::move(command), std::move(args), CallContext{std::move(window)},
                                 [reply = std::move(reply)](CommandResult result) { reply(std::move(result)); }});
      });
  if (!created) fatal("error while building Tovarin: " + created.error());
  platform::gtk::GtkShell* shell = created->release();
  if (auto windows = shell->create_windows(); !windows) fatal("error while building Tovarin: " + windows.error());
  platform::set_app_shell(shell);

  const SetupSteps steps = program_setup_steps();
  auto ran = shell->run(
      [&]() -> platform::Status {
        auto done = setup_app(*shell, platform::panel_registry(), context, steps);
        if (done) return {};
        if (done.error().kind == SetupError::Kind::Fatal) fatal(done.error().text);
        return std::unexpected(done.error().text);
      },
      on_run_event);
  if (!ran) fatal("Failed to setup app: error encountered during setup hook: " + ran.error());
  return *ran;
}

}  // namespace tovarin
