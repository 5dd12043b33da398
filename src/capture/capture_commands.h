// The recorder's permission and system-audio commands.
#pragma once

#include <memory>

#include "ipc/dispatcher.h"
#include "capture/system_audio_host.h"

namespace tovarin {

// {supported, permission, os_version} as the page reads it.
Record system_audio_info(SystemAudioHost& host);

// The text of a system-audio permission answer (0..4).
const char* system_audio_permission_text(int permission);

// `system_audio` is the backend the composition root picked.
void register_capture_commands(Dispatcher& dispatcher, std::shared_ptr<SystemAudioHost> system_audio);

}  // namespace tovarin
