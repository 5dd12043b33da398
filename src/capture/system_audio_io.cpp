#include "capture/system_audio_io.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "tovarin_settings.h"

namespace tovarin {

namespace {
std::atomic<uint32_t> NEXT_AGGREGATE_ID{0};

// The shortest decimal text that reads back as the same number, never in
// exponent form (48000, 44100.5).
std::string plain_number(double value) {
  char text[400];
  const auto done = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  return std::string(text, done.ptr);
}

std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", value);
  return text;
}
}  // namespace

void system_audio_ioproc(SystemAudioIoContext* context, const AudioBufferView* buffers, size_t buffer_count) {
  if (context == nullptr) return;
  context->feed->stamp_callback_at(context->clock->now());
  if (buffers == nullptr || buffer_count == 0) return;

  if (context->non_interleaved) {
    const size_t count = context->channels == 0
                             ? 1
                             : std::min<size_t>({buffer_count, context->channels, ChannelPicker::kMaxChannels});
    std::array<float, ChannelPicker::kMaxChannels> power{};
    for (size_t i = 0; i < count; ++i) {
      const AudioBufferView& b = buffers[i];
      const size_t n = b.byte_size / 4;
      if (b.data == nullptr || n == 0) continue;
      double sum = 0;
      for (size_t k = 0; k < n; ++k) sum += static_cast<double>(b.data[k]) * b.data[k];
      power[i] = static_cast<float>(sum / static_cast<double>(n));
    }
    const size_t channel = count == 1 ? 0 : pick_loudest_channel(context->picker, power.data(), count);
    const AudioBufferView& chosen = buffers[channel];
    if (chosen.data != nullptr && chosen.byte_size >= 4) {
      context->feed->write_channel(chosen.data, chosen.byte_size / 4, 1, 0);
    }
    return;
  }

  const AudioBufferView& b = buffers[0];
  if (b.data == nullptr) return;
  const size_t channels = b.channels != 0 ? b.channels : std::max<uint32_t>(1, context->channels);
  const size_t frames = b.byte_size / 4 / channels;
  size_t channel = 0;
  if (channels > 1) {
    const size_t measured = std::min(channels, ChannelPicker::kMaxChannels);
    std::array<float, ChannelPicker::kMaxChannels> power{};
    if (frames > 0) {
      for (size_t f = 0; f < frames; ++f) {
        for (size_t c = 0; c < measured; ++c) {
          const float x = b.data[f * channels + c];
          power[c] += x * x;
        }
      }
      for (size_t c = 0; c < measured; ++c) power[c] /= static_cast<float>(frames);
    }
    channel = pick_loudest_channel(context->picker, power.data(), measured);
  }
  context->feed->write_channel(b.data, frames, channels, channel);
}

std::expected<TapSetup, std::string> prepare_tap(const TapFormat& format, const TapRequest& request) {
  const bool usable = format.format_id == kLinearPcm && (format.flags & kFormatFlagIsFloat) != 0 &&
                      format.bits == 32 && format.channels >= 1 && format.channels <= 8 &&
                      std::isfinite(format.rate) && format.rate > 0;
  if (!usable) {
    return std::unexpected("unsupported system audio format: id=" + hex(format.format_id) +
                           " flags=" + hex(format.flags) + " bits=" + std::to_string(format.bits) +
                           " ch=" + std::to_string(format.channels) + " rate=" + plain_number(format.rate));
  }
  TapSetup setup;
  setup.feed = AudioFeed::create(request.clock_origin, format.rate, 3.0);
  setup.aggregate_uid = std::string(settings::kAppIdentifier) + ".systemaudio." + std::to_string(getpid()) + "." +
                        std::to_string(NEXT_AGGREGATE_ID.fetch_add(1));
  return setup;
}

void start_process_tap(SystemAudioHost& host, const TapRequest& request, Sender<TapResult> result) {
  TapResult outcome = host.supported() ? host.start_tap(request, prepare_tap)
                                       : TapResult(std::unexpected(std::string("this system has no audio output to record")));
  // A result nobody takes any more is dropped here, and a running tap with it.
  result.try_send(std::move(outcome));
}

}  // namespace tovarin
