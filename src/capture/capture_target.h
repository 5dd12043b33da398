// What the capture threads of one recording need of it, and nothing more:
// where their audio goes (a feed slot per source), whether the recording
// still runs, and how they tell the page about the microphone and the system
// audio. The recorder's session is one; the capture area knows no more of it.
//
// The atomics are read without locks; each slot's mutex is held only for a
// copy or an exchange.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "audio/audio_feed.h"
#include "util/clock.h"

namespace tovarin {

class CaptureTarget {
 public:
  explicit CaptureTarget(Instant clock_origin) : clock_origin(clock_origin) {}
  virtual ~CaptureTarget() = default;
  CaptureTarget(const CaptureTarget&) = delete;
  CaptureTarget& operator=(const CaptureTarget&) = delete;

  // The zero of the recording's session clock.
  const Instant clock_origin;
  std::atomic<bool> running{true};
  // Set once the start has installed the recording.
  std::atomic<bool> started{false};
  // Whether system audio is being recorded now (written by "tovarin-sys").
  std::atomic<bool> system_audio_on{false};
  // Microphone frames the processing loop heard as speech; the system-audio
  // supervisor compares it with what the other side delivers.
  std::atomic<uint64_t> mic_speech_frames{0};

  // Written by the microphone stream's error callback (which holds its own
  // share), taken by the microphone thread.
  struct ErrorSlot {
    std::mutex mutex;
    std::optional<std::string> error;
  };
  const std::shared_ptr<ErrorSlot> mic_error = std::make_shared<ErrorSlot>();

  std::shared_ptr<AudioFeed> feed(AudioSource source);
  void set_feed(AudioSource source, std::shared_ptr<AudioFeed> feed);
  std::string device_name();
  void set_device_name(std::string name);

  // Sends "system-audio-status" {state, message} unless `state` is the last
  // state sent.
  virtual void send_system_audio_status(const std::string& state, const std::string& message) = 0;
  // Sends "mic-status" {state, device, message}.
  virtual void emit_mic_status(std::string_view state, std::string_view device, std::string_view message) = 0;

 private:
  std::mutex mic_feed_mutex_;
  std::shared_ptr<AudioFeed> mic_feed_;
  std::mutex system_feed_mutex_;
  std::shared_ptr<AudioFeed> system_feed_;
  std::mutex mic_device_mutex_;
  std::string mic_device_;
};

}  // namespace tovarin
