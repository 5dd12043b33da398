// The handler of the event loop's run events: the exit (close every
// recording, write the window state), exit requests from outside (held back
// while a recording is active, which starts the quit flow instead) and a
// reopen from the launcher.
//
// Thread affinity: main thread, as the shell delivers run events.
#pragma once

#include <functional>

#include "platform/shell.h"

namespace tovarin {

struct RunEventHooks {
  std::function<void()> close_recordings;
  std::function<void()> save_window_state;
  std::function<bool()> is_recording;
  std::function<void()> begin_quit_flow;
  std::function<void()> expand_main_window;
};

void on_run_event(const platform::RunEvent& event, const RunEventHooks& hooks);

// The exit's work without the window system: what the program does when it
// has to end without its event loop (the display connection is gone).
void run_exit_work(const RunEventHooks& hooks);

}  // namespace tovarin
