/*
 * Answers the page's permission and system-audio commands through handlers registered with the
 * dispatcher. The microphone answers are constants, the system-audio record is built afresh on
 * each call, and the two reset commands share one handler factory and differ only in the service
 * name.
 */
#include "capture/capture_commands.h"

#include <sys/utsname.h>

#include <cstdlib>

#include "capture/privacy_reset.h"
#include "tovarin_settings.h"

namespace tovarin {

std::string os_version() {
  utsname name{};
  if (uname(&name) != 0) return "";
  unsigned parts[3] = {0, 0, 0};
  const char* at = name.release;
  for (int i = 0; i < 3; ++i) {
    char* end = nullptr;
    // The number is stored before the separator is checked, so "6.8-rc1" keeps the 8, stops at the
    // hyphen and gives "6.8.0".
    parts[i] = static_cast<unsigned>(std::strtoul(at, &end, 10));
    if (end == at || *end != '.') break;
    at = end + 1;
  }
  return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." + std::to_string(parts[2]);
}

Record system_audio_info(SystemAudioHost& host) {
  Record info;
  info["supported"] = host.supported();
  info["permission"] = kSystemAudioPermission;
  info["os_version"] = os_version();
  return info;
}

void register_capture_commands(Dispatcher& dispatcher, std::shared_ptr<SystemAudioHost> system_audio) {
  dispatcher.register_body("mic_permission_status", [](const CommandArgs&, const CallContext&) -> CommandResult {
    return Record(kMicPermissionAuthorized);
  });
  dispatcher.register_body("request_mic_permission",
                           [](const CommandArgs&, const CallContext&) -> CommandResult { return Record(true); });
  // The handler holds its own share of the host, which therefore lives at least as long as the
  // handler does.
  dispatcher.register_body("system_audio_info",
                           [system_audio](const CommandArgs&, const CallContext&) -> CommandResult {
                             return system_audio_info(*system_audio);
                           });
  const auto reset = [](const char* service) {
    // Only the pointer is captured, so `service` must outlive the handler; the string literals
    // below do.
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
