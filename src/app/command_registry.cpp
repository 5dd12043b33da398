/*
 * Fills one dispatcher by calling the registration function of each of seven subsystems. Recording
 * and capture also receive their environment and their Pulse host here. The quit, pending-session,
 * clipboard and link-opening commands are registered by functions of their own.
 */
#include "app/command_registry.h"

#include "app/attach_wiring.h"
#include "app/recording_env.h"
#include "capture/capture_commands.h"
#include "net/net_commands.h"
#include "platform/pulse/pulse_hosts.h"
#include "recorder/recorder_commands.h"
#include "recorder/recording_commands.h"
#include "transcribe/transcribe_commands.h"
#include "window/window_commands.h"

namespace tovarin {

// Each subsystem offers one register_*_commands function; add its call here.
void register_all_commands(Dispatcher& dispatcher) {
  register_net_commands(dispatcher);
  register_transcribe_commands(dispatcher);
  register_recorder_commands(dispatcher);
  register_recording_commands(dispatcher, default_recording_env());
  register_capture_commands(dispatcher, make_pulse_system_audio_host());
  register_window_commands(dispatcher);
  register_attach_commands(dispatcher);
}

}  // namespace tovarin
