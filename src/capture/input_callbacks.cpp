/*
 * Turns the device's interleaved blocks into mono float samples for the audio feed. Each format's
 * callback hands its block and a converter to `deliver`, which picks the loudest channel and
 * writes it. input_callback_for selects the callback when the stream is opened, and
 * stream_error_message leaves its text in a slot that the microphone thread empties. The context
 * keeps the picker's state from block to block, so it belongs to one stream.
 */
#include "capture/input_callbacks.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace tovarin {

namespace {

// Converts in chunks into a fixed stack buffer, so the callback never
// allocates: first the channel powers, then the copy of the chosen channel.
constexpr size_t kChunkFrames = 256;

// `channels` must be at least 1, since the block size is divided by it; the code that opens the
// stream turns a reported 0 into 1.
template <class T, class Convert>
void deliver(InputCallbackContext& ctx, const T* samples, size_t count, Convert convert) {
  ctx.feed->stamp_callback_at(ctx.clock->now());
  const size_t channels = ctx.channels;
  // From here on there is at least one frame, so the mean below never divides by zero; samples
  // after the last whole frame are ignored.
  if (count < channels) return;
  const size_t frames = count / channels;
  // Channels past the 64th are not measured and so are never chosen.
  const size_t measured = std::min(channels, ChannelPicker::kMaxChannels);

  size_t channel = 0;
  if (channels > 1) {
    std::array<float, ChannelPicker::kMaxChannels> power{};
    for (size_t f = 0; f < frames; ++f) {
      const T* frame = samples + f * channels;
      for (size_t c = 0; c < measured; ++c) {
        const float x = convert(frame[c]);
        power[c] += x * x;
      }
    }
    const float scale = 1.0f / static_cast<float>(frames);
    for (size_t c = 0; c < measured; ++c) power[c] *= scale;
    channel = pick_loudest_channel(ctx.picker, power.data(), measured);
  }

  // Floats need no conversion, so the feed is given the interleaved block itself with the chosen
  // channel; other formats go through the buffer as mono, 600 frames as 256, 256 and 88.
  if constexpr (std::is_same_v<T, float>) {
    ctx.feed->write_channel(samples, frames, channels, channel);
  } else {
    std::array<float, kChunkFrames> chunk;
    for (size_t done = 0; done < frames; done += kChunkFrames) {
      const size_t n = std::min(kChunkFrames, frames - done);
      for (size_t i = 0; i < n; ++i) chunk[i] = convert(samples[(done + i) * channels + channel]);
      ctx.feed->write_channel(chunk.data(), n, 1, 0);
    }
  }
}

}  // namespace

void input_callback_f32(void* context, const void* samples, size_t count) {
  deliver(*static_cast<InputCallbackContext*>(context), static_cast<const float*>(samples), count,
          [](float x) { return x; });
}

void input_callback_i16(void* context, const void* samples, size_t count) {
  deliver(*static_cast<InputCallbackContext*>(context), static_cast<const int16_t*>(samples), count,
          [](int16_t x) { return static_cast<float>(x) / 32768.0f; });
}

void input_callback_i32(void* context, const void* samples, size_t count) {
  deliver(*static_cast<InputCallbackContext*>(context), static_cast<const int32_t*>(samples), count,
          [](int32_t x) { return static_cast<float>(static_cast<double>(x) / 2147483648.0); });
}

void input_callback_u16(void* context, const void* samples, size_t count) {
  // Unsigned samples are centred on 32768: 0 becomes -1.0 and 32768 becomes 0.0.
  deliver(*static_cast<InputCallbackContext*>(context), static_cast<const uint16_t*>(samples), count,
          [](uint16_t x) { return (static_cast<float>(x) - 32768.0f) / 32768.0f; });
}

InputDataCallback input_callback_for(SampleFormat format) {
  switch (format) {
    case SampleFormat::F32:
      return input_callback_f32;
    case SampleFormat::I16:
      return input_callback_i16;
    case SampleFormat::I32:
      return input_callback_i32;
    case SampleFormat::U16:
      return input_callback_u16;
    default:
      return nullptr;
  }
}

void stream_error_message(void* slot_pointer, const StreamError& error) {
  auto& slot = *static_cast<StreamErrorSlot*>(slot_pointer);
  std::unique_lock lock(slot.mutex, std::try_to_lock);
  // The lock is tested first because `error` may be read only while holding it.
  if (!lock.owns_lock() || slot.error) return;
  slot.error = error.device_gone ? "The requested device is no longer available. For example, it has been unplugged."
                                 : "A backend-specific error has occurred: " + error.description;
}

const char* sample_format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::F32: return "F32";
    case SampleFormat::I16: return "I16";
    case SampleFormat::I32: return "I32";
    case SampleFormat::U16: return "U16";
    case SampleFormat::I8: return "I8";
    case SampleFormat::I64: return "I64";
    case SampleFormat::U8: return "U8";
    case SampleFormat::U32: return "U32";
    case SampleFormat::U64: return "U64";
    case SampleFormat::F64: return "F64";
  }
  return "?";
}

}  // namespace tovarin
