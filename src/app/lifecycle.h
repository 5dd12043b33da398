// The application's life around its event loop, as the composition root
// wires it: the quit flow and its `quit_now`, the exit's work, deep links at
// launch and from later launches, and `take_pending_session`.
#pragma once

#include <string>
#include <vector>

#include "app/quit_flow.h"
#include "app/run_events.h"
#include "app/setup.h"
#include "ipc/dispatcher.h"

namespace tovarin {

// The process's one quit flow, acting on the application shell.
extern QuitFlow& QUIT_FLOW;

// The run-event hooks of the real program: the recorder, the window state,
// the quit flow and the main window.
RunEventHooks program_run_event_hooks();

void register_lifecycle_commands(Dispatcher& dispatcher);

// The setup step that keeps the session of the launch's links as pending
// (no event, no expansion: the page takes it at boot).
SetupSteps::Step keep_launch_session(std::vector<std::string> launch_arguments);

// A later launch of the program, forwarded to this one: its links arrive as
// a link event, and the panel is shown in every case.
void on_second_launch(const std::vector<std::string>& arguments);

}  // namespace tovarin
