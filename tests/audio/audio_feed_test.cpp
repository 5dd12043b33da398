/*
 * Exercises a fixed-size ring of audio samples that one side fills with write_channel and the
 * other empties with take_available. The tests feed small blocks and read back the samples
 * together with the write index, dropped count, peak and callback times. Low rates and short
 * durations give rings of 5 or 10 slots, so overflow and wrapping can be worked out by hand. The
 * last test runs both sides on separate threads and balances samples read plus samples dropped
 * against samples written.
 */
#include "audio/audio_feed.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <thread>

namespace tovarin {
namespace {

const auto kOrigin = std::chrono::steady_clock::now();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// A rate that is zero, negative or not finite falls back to 48000. A duration that is too short,
// negative or NaN becomes 0.1 s, so 0.01 s at 48000 still gives 4800 slots. The last case works
// out to far less than one slot and is raised to 1.
TEST(AudioFeed, CreationSizesTheRingFromRateAndSeconds) {
  struct Case {
    double rate, seconds, want_rate;
    uint64_t want_capacity;
  } cases[] = {
      {48000, 2.0, 48000, 96000},  {48000, 3.0, 48000, 144000}, {0, 2.0, 48000, 96000},
      {-44100, 2.0, 48000, 96000}, {kInf, 2.0, 48000, 96000},   {kNaN, 2.0, 48000, 96000},
      {48000, 0.01, 48000, 4800},  {48000, kNaN, 48000, 4800},  {48000, -3.0, 48000, 4800},
      {1e-9, 0.1, 1e-9, 1},
  };
  for (const auto& c : cases) {
    auto feed = AudioFeed::create(kOrigin, c.rate, c.seconds);
    EXPECT_EQ(feed->rate(), c.want_rate) << c.rate;
    EXPECT_EQ(feed->capacity(), c.want_capacity) << c.rate << " " << c.seconds;
    // -1 stands for no callback yet, because 0 is a real time: a callback at the origin.
    EXPECT_EQ(feed->first_callback_ms(), -1);
    EXPECT_EQ(feed->peak_bits(), 0u);
  }
}

TEST(AudioFeed, IdsAreConsecutiveAndUnique) {
  auto a = AudioFeed::create(kOrigin, 16000, 0.1);
  auto b = AudioFeed::create(kOrigin, 16000, 0.1);
  EXPECT_GE(a->id(), 1u);
  EXPECT_EQ(b->id(), a->id() + 1);
}

TEST(AudioFeed, OverflowIsDroppedAndCounted) {
  auto feed = AudioFeed::create(kOrigin, 100, 0.1);  // 10 slots
  ASSERT_EQ(feed->capacity(), 10u);
  std::vector<float> block(10, 0.25f);
  feed->write_channel(block.data(), 6, 1, 0);
  block.assign(10, 0.5f);
  feed->write_channel(block.data(), 10, 1, 0);  // 4 free
  // The first write took 6 slots, so 4 of these 10 samples fit and 6 are dropped. The write index
  // counts stored samples, not offered ones.
  EXPECT_EQ(feed->write_index(), 10u);
  EXPECT_EQ(feed->dropped(), 6u);
  EXPECT_EQ(peak_from_bits(feed->peak_bits()), 0.5f);

  block.assign(10, 0.9f);
  feed->write_channel(block.data(), 10, 1, 0);  // full: nothing stored, peak untouched
  EXPECT_EQ(feed->write_index(), 10u);
  EXPECT_EQ(feed->dropped(), 16u);
  EXPECT_EQ(peak_from_bits(feed->peak_bits()), 0.5f);

  std::vector<float> got;
  EXPECT_EQ(feed->take_available(got), 10u);
  EXPECT_EQ(got, (std::vector<float>{0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.25f, 0.5f, 0.5f, 0.5f, 0.5f}));
  EXPECT_EQ(feed->take_available(got), 0u);
}

TEST(AudioFeed, PeakIgnoresSilentAndNonFiniteBlocks) {
  auto feed = AudioFeed::create(kOrigin, 1000, 1.0);
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> b1{0.1f, -0.3f, 0.2f};
  feed->write_channel(b1.data(), 3, 1, 0);
  EXPECT_EQ(peak_from_bits(feed->peak_bits()), 0.3f);
  std::vector<float> zeros(4, 0.0f);
  feed->write_channel(zeros.data(), 4, 1, 0);
  // The infinity disqualifies its whole block, so 0.9 does not become the peak. In the next block
  // the NaN is passed over and -0.4 still counts by its magnitude.
  std::vector<float> with_inf{0.9f, inf};
  feed->write_channel(with_inf.data(), 2, 1, 0);
  EXPECT_EQ(peak_from_bits(feed->peak_bits()), 0.3f);
  std::vector<float> with_nan{nan, -0.4f};
  feed->write_channel(with_nan.data(), 2, 1, 0);
  EXPECT_EQ(peak_from_bits(feed->peak_bits()), 0.4f);
  // 3 + 4 + 2 + 2: blocks that leave the peak alone are still stored.
  EXPECT_EQ(feed->write_index(), 11u);
}

TEST(AudioFeed, TakesOneChannelInWriteOrderAcrossTheWrap) {
  auto feed = AudioFeed::create(kOrigin, 50, 0.1);  // 5 slots
  ASSERT_EQ(feed->capacity(), 5u);
  // Interleaved stereo: channel 1 carries the values, channel 0 is silent.
  auto stereo = [](std::initializer_list<float> right) {
    std::vector<float> out;
    for (float x : right) {
      out.push_back(0.0f);
      out.push_back(x);
    }
    return out;
  };
  auto first = stereo({1, 2, 3, 4});
  feed->write_channel(first.data(), 4, 2, 1);
  std::vector<float> got;
  // Emptying the ring here matters: with 4 of 5 slots still taken, the second write would have
  // room for one sample.
  feed->take_available(got);
  auto second = stereo({5, 6, 7, 8});  // wraps: slots 4, 0, 1, 2
  // The count is in frames, so 4 covers all 8 interleaved floats.
  feed->write_channel(second.data(), 4, 2, 1);
  got.clear();
  EXPECT_EQ(feed->take_available(got), 4u);
  EXPECT_EQ(got, (std::vector<float>{5, 6, 7, 8}));
}

TEST(AudioFeed, CallbackTimes) {
  auto feed = AudioFeed::create(kOrigin, 48000, 0.1);
  feed->stamp_callback_at(kOrigin - std::chrono::seconds(1));  // before the origin counts as 0
  EXPECT_EQ(feed->first_callback_ms(), 0);
  EXPECT_EQ(feed->last_callback_ms(), 0);
  feed->stamp_callback_at(kOrigin + std::chrono::microseconds(2'345'999));
  EXPECT_EQ(feed->first_callback_ms(), 0);
  // Part milliseconds are cut off, not rounded: 2345.999 ms reads as 2345.
  EXPECT_EQ(feed->last_callback_ms(), 2345);
  EXPECT_EQ(feed->callbacks(), 2u);
}

TEST(AudioFeed, DeviceRatesOutsideTheSaneRangeAreRefused) {
  for (double ok : {1000.0, 8000.0, 44100.0, 48000.0, 768000.0}) EXPECT_TRUE(check_device_rate(ok)) << ok;
  for (double bad : {0.0, 999.9, 768000.5, 1e12, -48000.0, kInf, kNaN}) {
    auto r = check_device_rate(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().starts_with("unsupported sample rate ")) << r.error();
  }
}

// One writer and one reader at full speed: every sample is either read, in
// order, or counted as dropped.
TEST(AudioFeed, ConcurrentWriterAndReaderLoseNothingUncounted) {
  auto feed = AudioFeed::create(kOrigin, 1000, 0.256);  // 256 slots
  constexpr int kBlocks = 20000;
  // 37 shares no factor with 256, so blocks meet the end of the ring at varying offsets.
  constexpr size_t kBlock = 37;
  std::thread writer([&] {
    std::vector<float> block(kBlock);
    // The values run up to 740000, well inside the range where a float holds each integer exactly,
    // so consecutive samples stay distinct.
    float next = 1;
    for (int b = 0; b < kBlocks; ++b) {
      for (auto& x : block) x = next++;
      feed->write_channel(block.data(), kBlock, 1, 0);
    }
  });
  std::vector<float> got;
  uint64_t total = 0;
  float last = 0;
  bool ordered = true;
  while (total + feed->dropped() < uint64_t{kBlocks} * kBlock) {
    got.clear();
    total += feed->take_available(got);
    for (float x : got) {
      // Drops leave gaps, so the check is for rising values rather than consecutive ones.
      ordered = ordered && x > last;
      last = x;
    }
  }
  writer.join();
  got.clear();
  // Anything stored beyond what the loop accounted for would turn up here and upset the total
  // below.
  total += feed->take_available(got);
  EXPECT_TRUE(ordered);
  EXPECT_EQ(total + feed->dropped(), uint64_t{kBlocks} * kBlock);
}

}  // namespace
}  // namespace tovarin
