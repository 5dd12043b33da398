// The system-audio capture callback and the one tap attempt of the thread
// "tovarin-tap-start".
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "capture/channel_picker.h"
#include "capture/system_audio_host.h"
#include "util/channel.h"

namespace tovarin {

inline constexpr const char* kTapName = "Tovarin meeting audio";

// Touched only by the capture's own thread while the tap runs.
struct SystemAudioIoContext {
  Clock* clock = nullptr;
  uint32_t channels = 1;
  std::shared_ptr<AudioFeed> feed;
  ChannelPicker picker;
  bool non_interleaved = false;
};

// One buffer of 32-bit float samples as the device hands it over.
struct AudioBufferView {
  const float* data = nullptr;
  size_t byte_size = 0;
  uint32_t channels = 0;  // interleaved channels in this buffer; 0 when unknown
};

// Writes the loudest channel of one IO cycle into the feed. Never allocates
// or locks.
void system_audio_ioproc(SystemAudioIoContext* context, const AudioBufferView* buffers, size_t buffer_count);

// The check of a tap's format, then its 3 s feed and its capture's name
// ("{identifier}.systemaudio.{pid}.{n}", n counting the attempts that got
// this far in the process).
std::expected<TapSetup, std::string> prepare_tap(const TapFormat& format, const TapRequest& request);

using TapResult = std::expected<std::unique_ptr<RunningTap>, std::string>;

// The body of "tovarin-tap-start": one attempt, one result. When nobody
// listens any more, a running tap is torn down.
void start_process_tap(SystemAudioHost& host, const TapRequest& request, Sender<TapResult> result);

}  // namespace tovarin
