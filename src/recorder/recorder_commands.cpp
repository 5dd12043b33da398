/*
 * Registers the command that answers with the live recording's state, read from `RECORDER` at each
 * call.
 */
#include "recorder/recorder_commands.h"

#include "recorder/recorder_state.h"

namespace tovarin {

void register_recorder_commands(Dispatcher& dispatcher) {
  dispatcher.register_body("recording_state", [](const CommandArgs&, const CallContext&) -> CommandResult {
    return RECORDER.recording_state();
  });
}

}  // namespace tovarin
