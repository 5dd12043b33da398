// The recorder's permission and system-audio commands.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ipc/dispatcher.h"
#include "capture/system_audio_host.h"

namespace tovarin {

// Linux keeps no per-application permission to record, so the page reads
// fixed answers: the microphone as allowed (the page's code for
// "authorised") and the system-audio permission as "unknown".
inline constexpr int64_t kMicPermissionAuthorized = 3;
inline constexpr const char* kSystemAudioPermission = "unknown";

// The running kernel's release as major.minor.patch ("6.1.0-18-amd64" →
// "6.1.0"), the page's `os_version`; empty when it cannot be read.
std::string os_version();

// {supported, permission, os_version} as the page reads it.
Record system_audio_info(SystemAudioHost& host);

// `system_audio` is the backend the composition root picked.
void register_capture_commands(Dispatcher& dispatcher, std::shared_ptr<SystemAudioHost> system_audio);

}  // namespace tovarin
