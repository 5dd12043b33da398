/*
 * Smooths each channel's level over successive calls and moves the choice only to a channel that
 * is clearly louder than the current one.
 */
#include "capture/channel_picker.h"

#include <algorithm>
#include <cmath>

namespace tovarin {

size_t pick_loudest_channel(ChannelPicker& picker, const float* levels, size_t count) {
  count = std::min(count, ChannelPicker::kMaxChannels);
  if (count < 2) {
    picker.current = 0;
    return 0;
  }
  for (size_t i = 0; i < count; ++i) {
    float level = levels[i];
    // Without this, one NaN would stay in the smoothed level for good.
    if (!std::isfinite(level) || level < 0.0f) level = 0.0f;
    picker.levels[i] = picker.initialised ? 0.3f * level + 0.7f * picker.levels[i] : level;
  }
  picker.initialised = true;
  if (picker.current >= count) picker.current = 0;
  size_t best = picker.current;
  for (size_t i = 0; i < count; ++i) {
    if (picker.levels[i] > picker.levels[best]) best = i;
  }
  // With the current channel at 0.10, another takes over only above 0.15.
  if (best != picker.current && picker.levels[best] > 1.5f * picker.levels[picker.current]) picker.current = best;
  return picker.current;
}

}  // namespace tovarin
