#include "app/application.h"

#include <cstdlib>
#include <memory>
#include <optional>

#include "app/app_context.h"
#include "app/attach_wiring.h"
#include "app/command_registry.h"
#include "app/desktop_commands.h"
#include "app/lifecycle.h"
#include "app/page_origins.h"
#include "app/setup.h"
#include "platform/app_handle.h"
#include "platform/linux/desktop_services.h"
#include "platform/linux/display_connection.h"
#include "platform/linux/gtk_shell.h"
#include "platform/linux/session_bus_loss.h"
#include "platform/linux/single_instance.h"
#include "tovarin_settings.h"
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
SetupSteps program_setup_steps(const ApplicationOptions& options) {
  SetupSteps steps;
  window::x11::add_window_setup_steps(steps, {.begin_quit_flow = [] { QUIT_FLOW.begin(); },
                                              .picker_open = attachment_picker_open,
                                              .on_file_drag = on_main_window_file_drag});
  if (!options.arguments.empty())
    steps.listen_deep_links = keep_launch_session({options.arguments.begin() + 1, options.arguments.end()});
  return steps;
}

}  // namespace

int run_application(const ApplicationOptions& options) {
  // A later launch only hands its arguments to the running instance; it
  // opens no window of its own.
  const auto data_dir =
      window::application_data_dir(settings::kAppIdentifier);
  const auto role = platform::gtk::claim_single_instance(
      settings::kAppIdentifier, data_dir ? data_dir->string() : std::string(), options.arguments,
      [](const platform::gtk::SecondLaunch& launch) {
        platform::gtk::complete_startup_notification(launch.startup_id);
        on_second_launch(launch.arguments);
      });
  if (role == platform::gtk::InstanceRole::Forwarded) {
    log_line("Tovarin is already running on this computer; the launch was handed to it");
    return 0;
  }
  if (role == platform::gtk::InstanceRole::Blocked) {
    log_line("Tovarin is already running on this computer");
    return 0;
  }
  if (role == platform::gtk::InstanceRole::Refused) return 1;

  // The command dispatcher is the bridge's handler of every program command.
  // It and the shell are never destroyed: commands still running on the
  // runtime when the loop ends may answer through them while the process exits.
  static Dispatcher& dispatcher = *new Dispatcher(runtime());
  register_all_commands(dispatcher);
  register_lifecycle_commands(dispatcher);
  register_desktop_commands(dispatcher, {.set_clipboard_text = platform::gtk::set_clipboard_text,
                                         .open_uri = platform::gtk::open_uri_with_default_application});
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
  const RunEventHooks run_event_hooks = program_run_event_hooks();
  platform::gtk::on_display_connection_lost([run_event_hooks] { run_exit_work(run_event_hooks); });
  platform::gtk::on_session_bus_lost([shell] { shell->request_exit(0, "the session bus is gone"); });

  const SetupSteps steps = program_setup_steps(options);
  auto ran = shell->run(
      [&]() -> platform::Status {
        auto done = setup_app(*shell, context, steps);
        if (done) return {};
        if (done.error().kind == SetupError::Kind::Fatal) fatal(done.error().text);
        return std::unexpected(done.error().text);
      },
      [run_event_hooks](const platform::RunEvent& event) { on_run_event(event, run_event_hooks); });
  if (!ran) fatal("Failed to setup app: error encountered during setup hook: " + ran.error());
  return *ran;
}

}  // namespace tovarin
