#include "capture/capture_commands.h"

#include "capture/privacy_reset.h"
#include "tovarin_settings.h"

namespace tovarin {

const char* system_audio_permission_text(int permission) {
  switch (permission) {
    case 0: return "authorized";
    case 1: return "denied";
    case 2: return "not_determined";
    default: return "unknown";
  }
}

Record system_audio_info(SystemAudioHost& host) {
  Record info;
  info["supported"] = host.supported();
  info["permission"] = system_audio_permission_text(host.permission());
  info["os_version"] = host.os_version();
  return info;
}

void register_capture_commands(Dispatcher& dispatcher, std::shared_ptr<SystemAudioHost> system_audio) {
  // Linux has no per-application microphone permission: access is granted.
  dispatcher.register_body("mic_permission_status",
                           [](const CommandArgs&, const CallContext&) -> CommandResult { return Record(3); });
  dispatcher.register_body("request_mic_permission",
                           [](const CommandArgs&, const CallContext&) -> CommandResult { return Record(true); });
  dispatcher.register_body("system_audio_info",
                           [system_audio](const CommandArgs&, const CallContext&) -> CommandResult {
                             return system_audio_info(*system_audio);
                           });
  const auto reset = [](const char* service) {
    return [service](const CommandArgs&, const CallContext&) -> CommandResult {
      auto done = reset_privacy_permission(settings::kPermissionResetTool, service, settings::kAppIdentifier);
      if (!done) return std::unexpected(done.error());
      return Record(nullptr);
    };
  };
  dispatcher.register_body("reset_mic_permission", reset("Microphone"));
  dispatcher.register_body("reset_system_audio_permission", reset("AudioCapture"));
}

}  // namespace tovarin
