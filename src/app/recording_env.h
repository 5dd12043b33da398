// The recording road of the running program: PulseAudio for the microphone
// and the system audio, pocketsphinx behind the live captions, events through
// the application shell, the meetings folder in the application data folder.
#pragma once

#include "recorder/recording.h"

namespace tovarin {

// Built at the first call and never destroyed: recording threads may still
// hold it while the process exits.
RecordingEnv& default_recording_env();

}  // namespace tovarin
