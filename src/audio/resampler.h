// Streaming conversion of one mono source to 16000 Hz.
//
// Three modes, fixed by the input rate: pass-through (within 0.5 Hz of
// 16000), linear interpolation alone (up to 16800 Hz, including rates below
// 16000), and a fourth-order Butterworth low-pass at 7000 Hz (two cascaded
// biquads, in double) followed by interpolation (above 16800 Hz).
//
// Blocks may have any length: the read position, the filter state and the
// previous block's last sample carry over, so a stream split into blocks of
// different sizes gives the same output as one large block. A different rate
// means a new resampler. Not thread-safe; one owner.
#pragma once

#include <cstddef>
#include <vector>

namespace tovarin {

inline constexpr double kTargetRate = 16000.0;

class Resampler {
 public:
  // A rate that is not a finite positive number behaves as 16000.
  explicit Resampler(double input_rate);

  // Appends the block's 16000 Hz samples to `out`. No allocation once the
  // scratch and `out` have grown to the largest block seen.
  void resample_block(const float* input, size_t n, std::vector<float>& out);
  void resample_block(const std::vector<float>& input, std::vector<float>& out) {
    resample_block(input.data(), input.size(), out);
  }

  bool pass_through() const { return pass_through_; }
  bool filter_on() const { return filter_on_; }
  double step() const { return step_; }

 private:
  struct Section {
    double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double z1 = 0, z2 = 0;
  };

  bool filter_on_ = false;
  bool pass_through_ = false;
  Section s1_;
  Section s2_;
  std::vector<float> scratch_;
  double step_ = 1.0;
  double position_ = 0.0;
  float last_ = 0.0f;
  bool has_last_ = false;
};

}  // namespace tovarin
