// Capture of what the other people in a meeting say: the system's audio
// output, recorded as an input. On Linux the backend records the monitor of
// the default output sink through PulseAudio; tests drive a fake.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "audio/audio_feed.h"
#include "util/clock.h"
#include "util/result.h"

namespace tovarin {

// What a capture delivers: interleaved 32-bit float samples. Only 1 to 8
// channels at a finite positive rate are recorded.
struct SystemAudioFormat {
  double rate = 0;
  uint32_t channels = 0;
};

// What one start attempt is given.
struct SystemAudioRequest {
  std::string media_name;  // "Tovarin meeting audio", what sound settings show
  // The attempt right after one that failed or heard only silence, made
  // before the page is told.
  bool quiet_retry = false;
  Instant clock_origin;
  Clock* clock = nullptr;  // stamps the callback times
};

// A running capture; destroying it tears it down exactly once.
class SystemAudioCapture {
 public:
  virtual ~SystemAudioCapture() = default;
  virtual const std::shared_ptr<AudioFeed>& feed() const = 0;
  virtual double rate() const = 0;
  virtual uint32_t channels() const = 0;
  // The output's format as it stands now (it changes when the user picks
  // another output or the sound server changes its rate).
  [[nodiscard]] virtual std::expected<SystemAudioFormat, std::string> format() = 0;
  // The output this capture records is no longer the system's default one,
  // or is gone (the user picked another output, plugged in a headset or
  // unplugged the one it had): the sound now plays elsewhere, and the capture
  // must be made again on the new default. Cheap while nothing changed: the
  // supervisor asks it on every pass.
  [[nodiscard]] virtual bool output_moved() = 0;
};

// What a capture whose format passed the check records into, and the stream
// name it is known by.
struct SystemAudioSetup {
  std::shared_ptr<AudioFeed> feed;
  std::string stream_name;
};
// Checks the format and makes the setup; the error text is the attempt's.
using SystemAudioSetupFactory = std::expected<SystemAudioSetup, std::string> (*)(const SystemAudioFormat& format,
                                                                                const SystemAudioRequest& request);

class SystemAudioHost {
 public:
  virtual ~SystemAudioHost() = default;
  // The system has an audio output to record at all.
  virtual bool supported() = 0;
  // One attempt: the format goes to `setup` before anything records; the
  // capture then writes the setup's feed. Whatever was made before a failure
  // is torn down. The error text is shown to the user.
  virtual Result<std::unique_ptr<SystemAudioCapture>> start_capture(const SystemAudioRequest& request,
                                                                   SystemAudioSetupFactory setup) = 0;
};

}  // namespace tovarin
