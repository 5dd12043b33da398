#include "app/run_events.h"

namespace tovarin {

void run_exit_work(const RunEventHooks& hooks) {
  hooks.close_recordings();
  hooks.save_window_state();
}

void on_run_event(const platform::RunEvent& event, const RunEventHooks& hooks) {
  switch (event.kind) {
    case platform::RunEventKind::Exit:
      run_exit_work(hooks);
      break;
    case platform::RunEventKind::ExitRequested:
      // The program's own requests carry a code and pass; one from outside
      // must not end a recording unsaved.
      if (!event.exit_code && hooks.is_recording()) {
        event.prevent_exit();
        hooks.begin_quit_flow();
      }
      break;
    case platform::RunEventKind::Reopen:
      hooks.expand_main_window();
      break;
    case platform::RunEventKind::Ready:
      break;
  }
}

}  // namespace tovarin
