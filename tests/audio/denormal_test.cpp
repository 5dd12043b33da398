#include <thread>

#include <gtest/gtest.h>

#include "audio/resampler.h"
#include "util/float_env.h"

namespace tovarin {
namespace {

// A burst then a long silence drives the low-pass state into denormals.
std::vector<float> resample_burst_then_silence(bool flush) {
  std::vector<float> out;
  std::thread([&] {
    if (flush) flush_denormals_on_this_thread();
    Resampler resampler(44100);
    std::vector<float> block(882);
    for (int i = 0; i < 2000; ++i) {
      for (size_t k = 0; k < block.size(); ++k) block[k] = i < 5 ? ((k % 7) / 7.0f - 0.5f) : 0.0f;
      resampler.resample_block(block, out);
    }
  }).join();
  return out;
}

TEST(Denormals, FlushingThemChangesNothingAudible) {
  const auto exact = resample_burst_then_silence(false);
  const auto flushed = resample_burst_then_silence(true);
  ASSERT_EQ(exact.size(), flushed.size());
  // Differences live only near the bottom of the float range, some thirty
  // orders of magnitude under one step of 16-bit audio.
  for (size_t i = 0; i < exact.size(); ++i) ASSERT_NEAR(exact[i], flushed[i], 1e-30f) << i;
}

}  // namespace
}  // namespace tovarin
