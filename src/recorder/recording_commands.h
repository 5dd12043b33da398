// The recording road's commands on the dispatcher: start_recording,
// stop_recording, resume_meeting, discard_meeting, list_unsynced_meetings and
// mark_meeting_synced. Each body runs on the blocking pool.
#pragma once

#include "ipc/dispatcher.h"
#include "recorder/recording.h"

namespace tovarin {

// `env` lives for the run.
void register_recording_commands(Dispatcher& dispatcher, RecordingEnv& env);

}  // namespace tovarin
