// Chooses which channel of a multi-channel capture is recorded: the loudest,
// by smoothed level, with hysteresis so that a slightly louder channel does
// not take over. Used on real-time threads: no allocation, no lock.
#pragma once

#include <array>
#include <cstddef>

namespace tovarin {

struct ChannelPicker {
  static constexpr size_t kMaxChannels = 64;
  std::array<float, kMaxChannels> levels{};
  size_t current = 0;
  bool initialised = false;
};

// `levels` holds the mean power of the first `count` (at most 64) channels.
size_t pick_loudest_channel(ChannelPicker& picker, const float* levels, size_t count);

}  // namespace tovarin
