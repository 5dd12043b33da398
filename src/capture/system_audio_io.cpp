/*
 * Turns the blocks a capture delivers into a one-channel feed, and makes the single start attempt
 * that leads there. The attempt hands the format check to the host as a callback, so a feed and a
 * stream name exist only for a format that passed. From then on each block is stamped, its loudest
 * channel picked, and that channel written to the feed.
 */
#include "capture/system_audio_io.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "tovarin_settings.h"

namespace tovarin {

namespace {
// Atomic because attempts run on their own threads and an abandoned one may overlap the next.
std::atomic<uint32_t> NEXT_STREAM_ID{0};

// The shortest decimal text that reads back as the same number, never in
// exponent form (48000, 44100.5).
std::string plain_number(double value) {
  // Fixed form of the largest double takes 309 digits, and tiny values need a little more, so 400
  // characters hold them all.
  char text[400];
  const auto done = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  return std::string(text, done.ptr);
}
}  // namespace

void write_system_audio_block(SystemAudioIoContext* context, const float* samples, size_t byte_size) {
  if (context == nullptr) return;
  // Stamped before the null check, so a callback that brings no samples still leaves its time.
  context->feed->stamp_callback_at(context->clock->now());
  if (samples == nullptr) return;
  const size_t channels = std::max<uint32_t>(1, context->channels);
  // 4 bytes per sample: 4096 bytes of stereo make 512 frames, and an incomplete last frame is
  // dropped.
  const size_t frames = byte_size / 4 / channels;
  size_t channel = 0;
  if (channels > 1) {
    // Channels beyond the picker's limit are not measured, but the stride below still steps over
    // them.
    const size_t measured = std::min(channels, ChannelPicker::kMaxChannels);
    std::array<float, ChannelPicker::kMaxChannels> power{};
    if (frames > 0) {
      for (size_t f = 0; f < frames; ++f) {
        for (size_t c = 0; c < measured; ++c) {
          const float x = samples[f * channels + c];
          power[c] += x * x;
        }
      }
      for (size_t c = 0; c < measured; ++c) power[c] /= static_cast<float>(frames);
    }
    channel = pick_loudest_channel(context->picker, power.data(), measured);
  }
  context->feed->write_channel(samples, frames, channels, channel);
}

std::expected<SystemAudioSetup, std::string> prepare_system_audio(const SystemAudioFormat& format,
                                                                  const SystemAudioRequest& request) {
  // isfinite also turns away NaN and infinity; the error text then shows them as "nan" or "inf".
  const bool usable = format.channels >= 1 && format.channels <= 8 && std::isfinite(format.rate) && format.rate > 0;
  if (!usable) {
    return std::unexpected("unsupported system audio format: ch=" + std::to_string(format.channels) +
                           " rate=" + plain_number(format.rate));
  }
  SystemAudioSetup setup;
  setup.feed = AudioFeed::create(request.clock_origin, format.rate, 3.0);
  setup.stream_name = std::string(settings::kAppIdentifier) + ".systemaudio." + std::to_string(getpid()) + "." +
                      std::to_string(NEXT_STREAM_ID.fetch_add(1));
  return setup;
}

void start_system_audio(SystemAudioHost& host, const SystemAudioRequest& request, Sender<SystemAudioStart> result) {
  SystemAudioStart outcome =
      host.supported() ? host.start_capture(request, prepare_system_audio)
                       : SystemAudioStart(std::unexpected(std::string("this system has no audio output to record")));
  // A result nobody takes any more is dropped here, and a running capture with it.
  result.try_send(std::move(outcome));
}

}  // namespace tovarin
