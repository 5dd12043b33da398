#include "app/recording_env.h"

#include "captions/live_captions.h"
#include "platform/app_handle.h"
#include "platform/pocketsphinx/pocketsphinx_speech.h"
#include "platform/pulse/pulse_hosts.h"

namespace tovarin {

namespace {

// Events reach the page through the application shell once it is built;
// before that (and in the headless mode) they go nowhere.
void emit_to_shell(std::string_view event, const Record& payload) {
  if (auto* shell = platform::app_shell()) shell->emit(event, payload);
}

LiveCaptions& live_captions() {
  // Never destroyed: the captions thread serves until the process ends.
  static LiveCaptions* instance = new LiveCaptions(make_pocketsphinx_host(), real_clock());
  return *instance;
}

}  // namespace

RecordingEnv& default_recording_env() {
  // Never destroyed: recording threads may still hold it while the process exits.
  static RecordingEnv* env = [] {
    auto* made = new RecordingEnv();
    made->meetings_root = [] { return meetings_root_dir(); };
    made->input_host = make_pulse_input_host();
    made->system_audio = make_pulse_system_audio_host();
    made->emit = emit_to_shell;
    made->uploader.emit = emit_to_shell;
    made->open_captions = [](const std::string& meeting_id) -> std::shared_ptr<CaptionsHookup> {
      return live_captions().open_captions_session(emit_to_shell, meeting_id);
    };
    return made;
  }();
  return *env;
}

}  // namespace tovarin
