/*
 * Checks the conversion of audio at various input rates to 16 kHz. resample_block appends to its
 * output and carries its position and filter state over to the next call, so the tests compare
 * exact outputs, block by block, as well as whole streams. Gain is measured by sending sines
 * through a fresh Resampler and comparing levels.
 */
#include "audio/resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "audio/signals.h"

namespace tovarin {
namespace {

using test::append_sine;
using test::rms;

// Rates within a fraction of a hertz of 16000, and rates that are zero, negative or NaN, pass
// through untouched. The low-pass comes on above 16800, which is 5% over the output rate; 16800
// itself still goes without it.
TEST(Resampler, ModesFollowTheInputRate) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double rate;
    bool pass, filter;
  } cases[] = {{16000, true, false},  {15999.7, true, false}, {16000.4, true, false}, {0, true, false},
               {-8000, true, false},  {nan, true, false},     {8000, false, false},   {16800, false, false},
               {16800.1, false, true}, {44100, false, true},  {48000, false, true}};
  for (const auto& c : cases) {
    Resampler r(c.rate);
    EXPECT_EQ(r.pass_through(), c.pass) << c.rate;
    EXPECT_EQ(r.filter_on(), c.filter) << c.rate;
  }
  Resampler pass(15999.7);
  std::vector<float> in{0.1f, -0.2f, 0.3f}, out;
  pass.resample_block(in, out);
  EXPECT_EQ(out, in);
}

TEST(Resampler, EightKilohertzInterpolatesHalfway) {
  Resampler r(8000);
  std::vector<float> out;
  r.resample_block(std::vector<float>{0, 1, 2, 3}, out);
  // The step is half an input sample. Positions 0 to 2.5 have a following sample to interpolate
  // towards; position 3 has to wait for the next block.
  EXPECT_EQ(out, (std::vector<float>{0, 0.5f, 1, 1.5f, 2, 2.5f}));
  r.resample_block(std::vector<float>{4}, out);  // the carried position bridges blocks
  EXPECT_EQ(out, (std::vector<float>{0, 0.5f, 1, 1.5f, 2, 2.5f, 3, 3.5f}));
}

TEST(Resampler, FortyEightKilohertzGivesOneThird) {
  Resampler r(48000);
  std::vector<float> out;
  std::vector<float> in(480, 0.25f);
  r.resample_block(in, out);
  EXPECT_EQ(out.size(), 160u);

  Resampler single(48000);
  std::vector<float> out1;
  std::vector<size_t> produced_on;
  for (size_t block = 1; block <= 9; ++block) {
    const size_t before = out1.size();
    single.resample_block(std::vector<float>{float(block)}, out1);
    if (out1.size() > before) produced_on.push_back(block);
  }
  // The step is 3 input samples, and each output also needs the sample after its position.
  // Positions 0, 3 and 6 therefore come out on blocks 2, 5 and 8.
  EXPECT_EQ(produced_on, (std::vector<size_t>{2, 5, 8}));
}

double gain_db(double freq, double rate) {
  Resampler r(rate);
  std::vector<float> in;
  // One second of input gives 16000 outputs, which is just enough for the range measured below;
  // rms does not check its bounds.
  append_sine(in, freq, 0.5, static_cast<size_t>(rate), rate);
  std::vector<float> out;
  r.resample_block(in, out);
  // Skip the filter's settling; measure over whole periods of the rest.
  return 20 * std::log10(rms(out, 4000, 16000) / (0.5 / std::sqrt(2.0)));
}

TEST(Resampler, LowPassKeepsSpeechAndHalvesPowerAtTheCorner) {
  EXPECT_NEAR(gain_db(1000, 48000), 0.0, 0.05);
  EXPECT_NEAR(gain_db(7000, 48000), -3.0, 0.3);
  EXPECT_NEAR(gain_db(1000, 44100), 0.0, 0.05);
  // 12 kHz is above half the output rate, so what is left of it folds down to 4 kHz, and that
  // alias is what gets measured.
  EXPECT_LT(gain_db(12000, 48000), -12.0);

  Resampler dc(48000);
  std::vector<float> ones(4800, 1.0f), out;
  dc.resample_block(ones, out);
  EXPECT_NEAR(out.back(), 1.0f, 1e-6);
}

// Splitting the stream at arbitrary points must not change the output.
TEST(Resampler, BlockSplitInvariance) {
  // The first two rates run without the filter and the rest with it, so both kinds of carried
  // state are covered.
  for (double rate : {8000.0, 16500.0, 22050.0, 44100.0, 48000.0, 96000.0}) {
    const auto input = test::noise(20000, 7);
    Resampler whole(rate);
    std::vector<float> expected;
    whole.resample_block(input, expected);

    Resampler pieces(rate);
    std::vector<float> got;
    std::mt19937 gen(11);
    std::uniform_int_distribution<size_t> len(1, 1500);
    for (size_t at = 0; at < input.size();) {
      const size_t n = std::min(len(gen), input.size() - at);
      pieces.resample_block(input.data() + at, n, got);
      at += n;
    }
    ASSERT_EQ(got.size(), expected.size()) << rate;
    for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], expected[i], 1e-6) << rate << " at " << i;
  }
}

TEST(Resampler, FirstOutputIsTheFirstFilteredInput) {
  Resampler r(44100);
  std::vector<float> out;
  r.resample_block(std::vector<float>{0.5f, 0.5f, 0.5f}, out);
  ASSERT_FALSE(out.empty());
  // First sample through the two sections is b0₁·b0₂·x.
  const double w0 = 2 * std::numbers::pi * 7000 / 44100, c = std::cos(w0), s = std::sin(w0);
  // These are the b0 terms of a fourth-order Butterworth low-pass built from two sections. Both
  // start with zero state, so no earlier sample contributes.
  const double g1 = 0.5 * (1 - c) / (1 + s / 1.0823922), g2 = 0.5 * (1 - c) / (1 + s / 2.613126);
  EXPECT_FLOAT_EQ(out[0], static_cast<float>(g2 * (g1 * 0.5)));
}

}  // namespace
}  // namespace tovarin
