// The road of a recording: start, stop, resume and discard of meetings, and
// the meetings kept on this machine until the page has saved them.
//
// Every body here runs on a blocking-pool thread and may wait (for the
// microphone, for threads, for the upload queue); none of them holds the
// recorder's lock across a wait, a join or file work. Meeting ids are
// validated and lower-cased before anything else runs.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/audio_devices.h"
#include "capture/mic_capture.h"
#include "capture/system_audio_host.h"
#include "journal/assembly.h"
#include "journal/kept_meetings.h"
#include "recorder/recorder_state.h"
#include "transcribe/upload_queue.h"
#include "util/channel.h"
#include "util/clock.h"

namespace tovarin {

// Everything a recording reaches outside its own logic. The composition
// root builds the real one (app/recording_env.h); tests swap parts.
struct RecordingEnv {
  Recorder* recorder = &RECORDER;
  // The "meetings" folder; failure is "app data folder: {e}".
  std::function<std::expected<std::filesystem::path, std::string>()> meetings_root;
  // Whether the microphone may be used now. Linux has no such permission,
  // so the real answer is always yes.
  std::function<bool()> mic_authorized = [] { return true; };
  std::shared_ptr<InputHost> input_host;
  std::shared_ptr<SystemAudioHost> system_audio;
  // The recording's live-captions hookup, or null when captions are unavailable.
  std::function<std::shared_ptr<CaptionsHookup>(const std::string& meeting_id)> open_captions;
  // Events to the page; the uploader gets the same emitter.
  EmitEvent emit;
  // The uploader's credentials, clock and transcription request.
  UploaderEnv uploader;
  // The clock of the recording's threads and of every wait of a start, stop
  // or resume (microphone start, thread joins, upload drains).
  Clock* clock = &real_clock();

  std::chrono::milliseconds mic_start_wait{4000};
  std::chrono::milliseconds dsp_join{5000};
  std::chrono::milliseconds capture_join{3000};
  std::chrono::milliseconds stop_drain{10000};
  std::chrono::milliseconds resume_drain{60000};
};

struct StartRecordingResult {
  std::string mic_device;
  std::string system_audio;  // "off", "starting" or "unsupported"
};
Record serialize_start_result(const StartRecordingResult& result);

struct StartRequest {
  std::string meeting_id;
  std::string token;
  std::optional<std::string> user_id;
  bool capture_system = false;
};

[[nodiscard]] std::expected<StartRecordingResult, std::string> start_recording_blocking(RecordingEnv& env,
                                                                                      const StartRequest& request);
[[nodiscard]] std::expected<StopResult, std::string> stop_recording_blocking(RecordingEnv& env);

// `meeting_id` must already be normalised.
[[nodiscard]] std::expected<StopResult, std::string> resume_meeting_blocking(RecordingEnv& env,
                                                                           const std::string& meeting_id,
                                                                           std::optional<std::string> user_id);
[[nodiscard]] std::expected<void, std::string> discard_meeting_blocking(RecordingEnv& env,
                                                                        const std::string& meeting_id);

// The exit's close: takes every live and finishing recording out of the
// recorder (a start still in progress then rolls back), stamps their stop
// and clears their running flag, then for each in turn waits for its
// processing threads (`processing_join` for the list; capture threads are not
// waited for), stops its uploader, writes audio still held in memory to the
// pending folder and marks the meeting stopped. File work only: it is also
// what runs when the display connection is gone.
void close_recordings_at_exit(Recorder& recorder,
                              std::chrono::milliseconds processing_join = std::chrono::milliseconds(1500));

// The kept meetings (journal/kept_meetings.h) that no recording, resume,
// discard or upload is using now.
[[nodiscard]] std::expected<std::vector<UnsyncedMeeting>, std::string> list_unsynced_meetings_blocking(
    RecordingEnv& env);
[[nodiscard]] std::expected<void, std::string> mark_meeting_synced_blocking(RecordingEnv& env,
                                                                            const std::string& meeting_id);

// Waits at most `limit` (on `clock`) for the microphone thread's one report;
// none when it did not come in time or the thread ended without one.
std::optional<MicStartReport> wait_for_mic_start(Receiver<MicStartReport>& reports, Clock& clock,
                                                 std::chrono::milliseconds limit);

// Duration in ms of a 16 kHz, 16-bit mono WAV of `bytes` bytes with a 44-byte header.
uint64_t pending_wav_duration_ms(uint64_t bytes);

}  // namespace tovarin
