// Test doubles of the recording road: a microphone that plays a scripted
// signal in real time, a system-audio host whose taps never start, an event
// log, a scripted transcription, and a meetings folder in a temporary place.
#pragma once

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "fakes/event_log.h"
#include "journal/fixtures.h"
#include "recording/recording.h"

namespace tovarin::testing {

using namespace std::chrono_literals;

// 48 kHz mono float: tone bursts (speech to the segmenter) and quiet pauses.
struct MicSignal {
  double burst_s = 2.7;
  double pause_s = 0.6;
  double amplitude = 0.2;
};

class FakeStream final : public InputStream {
 public:
  FakeStream(InputDataCallback data, void* context, MicSignal signal, std::chrono::milliseconds play_delay)
      : data_(data), context_(context), signal_(signal), play_delay_(play_delay) {}
  ~FakeStream() override {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::expected<void, std::string> play() override {
    std::this_thread::sleep_for(play_delay_);
    thread_ = std::thread([this] { run(); });
    return {};
  }

 private:
  void run() {
    constexpr size_t kBlock = 480;  // 10 ms at 48 kHz
    std::vector<float> block(kBlock);
    uint64_t n = 0;
    auto next = std::chrono::steady_clock::now();
    const double period = (signal_.burst_s + signal_.pause_s) * 48000.0;
    while (!stop_) {
      for (auto& x : block) {
        const double t = std::fmod(static_cast<double>(n), period);
        const double a = t < signal_.burst_s * 48000.0 ? signal_.amplitude : 0.0005;
        x = static_cast<float>(a * std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(n) / 48000.0));
        ++n;
      }
      data_(context_, block.data(), block.size());
      next += 10ms;
      std::this_thread::sleep_until(next);
    }
  }

  InputDataCallback data_;
  void* context_;
  MicSignal signal_;
  std::chrono::milliseconds play_delay_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class FakeInputHost final : public InputHost {
 public:
  std::atomic<bool> present{true};
  std::atomic<int> play_delay_ms{0};
  MicSignal signal;

  std::unique_ptr<InputDevice> default_input_device() override {
    if (!present) return nullptr;
    return std::make_unique<Device>(*this);
  }

 private:
  struct Device final : InputDevice {
    explicit Device(FakeInputHost& host) : host(host) {}
    std::expected<std::string, std::string> name() override { return std::string("Fake Mic"); }
    std::expected<StreamConfig, std::string> default_config() override {
      return StreamConfig{48000, 1, SampleFormat::F32};
    }
    std::expected<std::unique_ptr<InputStream>, std::string> build_stream(const StreamConfig&, InputDataCallback data,
                                                                          void* data_context, InputErrorCallback,
                                                                          void*) override {
      return std::make_unique<FakeStream>(data, data_context, host.signal,
                                          std::chrono::milliseconds(host.play_delay_ms.load()));
    }
    FakeInputHost& host;
  };
};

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
struct RecordingFixture {
  TempDir dir;
  std::filesystem::path root = dir.path() / "meetings";
  Recorder recorder;
  std::shared_ptr<FakeInputHost> mic = std::make_shared<FakeInputHost>();
  std::shared_ptr<NoTapHost> system_audio = std::make_shared<NoTapHost>(true);
  EventLog events;
  ScriptedTranscriber transcriber;
  UploadCredentialStore credentials;
  RecordingEnv env;

  RecordingFixture() {
    std::filesystem::create_directories(root);
    env.recorder = &recorder;
    env.meetings_root = [this]() -> std::expected<std::filesystem::path, std::string> { return root; };
    env.input_host = mic;
    env.system_audio = system_audio;
    env.emit = events.sink();
    env.uploader.emit = events.sink();
    env.uploader.credentials = &credentials;
    env.uploader.transcribe = transcriber.fn();
    env.mic_start_wait = 2s;
  }
  ~RecordingFixture() {
    // Threads of a failed or stopped recording may still be ending.
    if (recorder.with_state([](RecorderState& s) { return s.live != nullptr; })) (void)stop_recording_blocking(env);
    wait_idle();
  }

  // Waits until no upload worker or claim of the recorder is left.
  bool wait_idle(std::chrono::milliseconds limit = 15s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (recorder.with_state([](RecorderState& s) { return busy_meeting_ids(s).empty(); })) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  std::filesystem::path folder(const std::string& id) const { return root / id; }

  StartRequest request(std::string id, bool capture_system = false) const {
    return StartRequest{std::move(id), "token-1", std::string(kUser), capture_system};
  }
};

}  // namespace tovarin::testing
