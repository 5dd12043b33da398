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

namespace tovarin {

// The format the tap delivers. Only 32-bit float linear PCM with 1 to 8
// channels at a finite positive rate is recorded.
struct TapFormat {
  uint32_t format_id = 0;  // four characters, most significant first ('lpcm')
  uint32_t flags = 0;
  uint32_t bits = 0;
  uint32_t channels = 0;
  double rate = 0;
  bool non_interleaved = false;
};

inline constexpr uint32_t kLinearPcm = 0x6C70636D;  // 'lpcm'
inline constexpr uint32_t kFormatFlagIsFloat = 1u << 0;
inline constexpr uint32_t kFormatFlagIsNonInterleaved = 1u << 5;

// What one tap attempt is given.
struct TapRequest {
  std::string tap_name;  // "Tovarin meeting audio"
  bool with_output_device = false;
  Instant clock_origin;
  Clock* clock = nullptr;  // stamps the callback times
};

// A running capture; destroying it tears it down exactly once.
class RunningTap {
 public:
  virtual ~RunningTap() = default;
  virtual const std::shared_ptr<AudioFeed>& feed() const = 0;
  virtual double rate() const = 0;
  virtual uint32_t channels() const = 0;
  // The format as it stands now.
  [[nodiscard]] virtual std::expected<TapFormat, std::string> format() = 0;
};

// What a tap whose format passed the check records into, and the name its
// capture is known by.
struct TapSetup {
  std::shared_ptr<AudioFeed> feed;
  std::string aggregate_uid;
};
// Checks the format and makes the setup; the error text is the attempt's.
using TapSetupFactory = std::expected<TapSetup, std::string> (*)(const TapFormat& format, const TapRequest& request);

class SystemAudioHost {
 public:
  virtual ~SystemAudioHost() = default;
  // The system can capture its audio output at all.
  virtual bool supported() = 0;
  // 0 authorised, 1 denied, 2 not determined, 3 another answer, 4 no check.
  virtual int permission() = 0;
  // The running system's version as major.minor.patch.
  virtual std::string os_version() = 0;
  // One attempt: the tap's format goes to `setup` before anything records;
  // the capture then writes the setup's feed. Whatever was made before a
  // failure is torn down. The error text is shown to the user.
  [[nodiscard]] virtual std::expected<std::unique_ptr<RunningTap>, std::string> start_tap(
      const TapRequest& request, TapSetupFactory setup) = 0;
};

}  // namespace tovarin
