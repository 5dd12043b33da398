// The PulseAudio backends of audio capture: the default source as the
// microphone (a monitor source never counts as one), and the monitor of the
// default output sink as the system audio, recorded as float mono. The system
// audio capture tells when the default output has moved to another sink.
#pragma once

#include <memory>

#include "capture/audio_devices.h"
#include "capture/system_audio_host.h"

namespace tovarin {

std::shared_ptr<InputHost> make_pulse_input_host();
std::shared_ptr<SystemAudioHost> make_pulse_system_audio_host();

}  // namespace tovarin
