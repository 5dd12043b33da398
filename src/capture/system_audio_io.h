// The system-audio capture callback and the one start attempt of the thread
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

inline constexpr const char* kSystemAudioMediaName = "Tovarin meeting audio";

// Touched only by the capture's own thread while the capture runs.
struct SystemAudioIoContext {
  Clock* clock = nullptr;
  uint32_t channels = 1;
  std::shared_ptr<AudioFeed> feed;
  ChannelPicker picker;
};

// Writes the loudest channel of one block of interleaved 32-bit float
// samples (`byte_size` bytes) into the feed. Never allocates or locks.
void write_system_audio_block(SystemAudioIoContext* context, const float* samples, size_t byte_size);

// The check of a capture's format, then its 3 s feed and its stream name
// ("{identifier}.systemaudio.{pid}.{n}", n counting the attempts that got
// this far in the process).
std::expected<SystemAudioSetup, std::string> prepare_system_audio(const SystemAudioFormat& format,
                                                                  const SystemAudioRequest& request);

using SystemAudioStart = std::expected<std::unique_ptr<SystemAudioCapture>, std::string>;

// The body of "tovarin-tap-start": one attempt, one result. When nobody
// listens any more, a running capture is torn down.
void start_system_audio(SystemAudioHost& host, const SystemAudioRequest& request, Sender<SystemAudioStart> result);

}  // namespace tovarin
