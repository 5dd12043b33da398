// The microphone stream's callbacks: the data callback for each of the four
// sample formats, and the error callback.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "audio/audio_feed.h"
#include "capture/audio_devices.h"
#include "capture/channel_picker.h"
#include "capture/capture_target.h"
#include "util/clock.h"

namespace tovarin {

// Lives as long as the stream it serves; touched only by the device's thread.
struct InputCallbackContext {
  Clock* clock = nullptr;  // stamps the callback times
  size_t channels = 1;
  std::shared_ptr<AudioFeed> feed;
  ChannelPicker picker;
};

void input_callback_f32(void* context, const void* samples, size_t count);
void input_callback_i16(void* context, const void* samples, size_t count);
void input_callback_i32(void* context, const void* samples, size_t count);
void input_callback_u16(void* context, const void* samples, size_t count);

// The data callback for one of the four formats; null for any other.
InputDataCallback input_callback_for(SampleFormat format);

// Where the error callback leaves the first error after the slot was emptied.
using StreamErrorSlot = CaptureTarget::ErrorSlot;

// Never waits: an error that finds the slot busy or full is dropped.
void stream_error_message(void* slot, const StreamError& error);

}  // namespace tovarin
