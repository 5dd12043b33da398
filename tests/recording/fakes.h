// Test doubles of the recording road: virtual time that the test holds, a
// microphone that plays a scripted signal on it (fakes/fake_input_host.h), a
// system-audio host whose taps never start, an event log, a scripted
// transcription, and a meetings folder in a temporary place.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/event_log.h"
#include "fakes/fake_clock.h"
#include "fakes/fake_input_host.h"
#include "journal/fixtures.h"
#include "recorder/recording.h"

namespace tovarin::testing {

using namespace std::chrono_literals;

class NoTapHost final : public SystemAudioHost {
 public:
  explicit NoTapHost(bool supported) : supported_(supported) {}
  bool supported() override { return supported_; }
  Result<std::unique_ptr<SystemAudioCapture>> start_capture(const SystemAudioRequest&,
                                                                                SystemAudioSetupFactory) override {
    return std::unexpected(std::string("no output to record"));
  }

 private:
  bool supported_;
};

// Answers "word1", "word2", ... or, while offline, a transient failure.
class ScriptedTranscriber {
 public:
  std::atomic<bool> offline{false};
  std::atomic<int> calls{0};
  std::mutex mutex;
  std::vector<uint32_t> speech_ms;

  TranscribeFn fn() {
    return [this](std::string_view, uint32_t speech, std::string_view, std::string_view) {
      {
        std::lock_guard lock(mutex);
        speech_ms.push_back(speech);
      }
      const int n = ++calls;
      if (offline) return TranscribeOutcome::retry("The network is unreachable.");
      return TranscribeOutcome::transcribed("word" + std::to_string(n), false);
    };
  }
};

inline constexpr const char* kUser = "user-1";

// A recording environment on fakes with its own recorder and meetings folder.
// Every thread of the road runs on the fixture's clock, which the test holds:
// time stands still while the test looks and moves only while it waits.
struct RecordingFixture {
  fakes::FakeClock clock;  // first: it outlives every thread of the road
  TempDir dir;
  std::filesystem::path root = dir.path() / "meetings";
  Recorder recorder{clock};
  std::shared_ptr<fakes::FakeInputHost> mic = std::make_shared<fakes::FakeInputHost>();
  std::shared_ptr<NoTapHost> system_audio = std::make_shared<NoTapHost>(true);
  fakes::EventLog events;
  ScriptedTranscriber transcriber;
  UploadCredentialStore credentials;
  RecordingEnv env;
  fakes::FakeClock::Hold held = clock.hold();

  RecordingFixture() {
    mic->device->name = std::string("Fake Mic");
    mic->device->clock = &clock;
    mic->device->signal = fakes::MicSignal{};
    std::filesystem::create_directories(root);
    env.recorder = &recorder;
    env.meetings_root = [this]() -> std::expected<std::filesystem::path, std::string> { return root; };
    env.input_host = mic;
    env.system_audio = system_audio;
    env.emit = events.sink();
    env.clock = &clock;
    env.uploader.emit = events.sink();
    env.uploader.credentials = &credentials;
    env.uploader.clock = &clock;
    env.uploader.transcribe = transcriber.fn();
    env.mic_start_wait = 2s;
  }
  ~RecordingFixture() {
    // Threads of a failed or stopped recording may still be ending.
    if (recorder.with_state([](RecorderState& s) { return s.live != nullptr; })) (void)stop_recording_blocking(env);
    wait_idle();
    held.release();
    clock.wait_adopted_ended();
  }

  // Lets virtual time run until `done` holds; false when `limit` passed first.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    return clock.run_until(done, limit);
  }
  bool wait_for_events(std::string_view name, size_t count) {
    return run_until([&] { return events.named(name).size() >= count; });
  }
  // Until no upload worker or claim of the recorder is left.
  bool wait_idle(std::chrono::milliseconds limit = 15s) {
    return run_until([&] { return recorder.with_state([](RecorderState& s) { return busy_meeting_ids(s).empty(); }); },
                     limit);
  }

  std::filesystem::path folder(const std::string& id) const { return root / id; }

  StartRequest request(std::string id, bool capture_system = false) const {
    return StartRequest{std::move(id), "token-1", std::string(kUser), capture_system};
  }
};

}  // namespace tovarin::testing
