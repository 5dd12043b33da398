#include "audio/resampler.h"

#include <cmath>

namespace tovarin {

namespace {
// Twice the Q of the two sections of a fourth-order Butterworth low-pass
// (Q 0.5411961 and 1.306563).
constexpr double kTwiceQ1 = 1.0823922;
constexpr double kTwiceQ2 = 2.613126;
// 2π × 7000 Hz, the corner of the anti-alias filter.
constexpr double kCornerRadians = 43982.2971502571;
constexpr double kFilterAbove = 16800.0;
}  // namespace

Resampler::Resampler(double input_rate) {
  const double r = (std::isfinite(input_rate) && input_rate > 0.0) ? input_rate : kTargetRate;
  pass_through_ = std::fabs(r - kTargetRate) < 0.5;
  filter_on_ = r > kFilterAbove;
  if (filter_on_) {
    const double w0 = kCornerRadians / r;
    const double s = std::sin(w0);
    const double c = std::cos(w0);
    auto make = [&](Section& section, double twice_q) {
      const double alpha = s / twice_q;
      const double a0 = 1.0 + alpha;
      section.b0 = 0.5 * (1.0 - c) / a0;
      section.b1 = (1.0 - c) / a0;
      section.b2 = section.b0;
      section.a1 = -2.0 * c / a0;
      section.a2 = (1.0 - alpha) / a0;
    };
    make(s1_, kTwiceQ1);
    make(s2_, kTwiceQ2);
  }
  step_ = r / kTargetRate;
}

void Resampler::resample_block(const float* input, size_t n, std::vector<float>& out) {
  if (n == 0) return;
  if (pass_through_) {
    out.insert(out.end(), input, input + n);
    return;
  }

  // Size the output once for the most samples this block can give, write
  // through a pointer, and trim to what was produced.
  double p = position_;
  const double end = static_cast<double>(n) - 1.0;
  const size_t base = out.size();
  const size_t most = p < end ? static_cast<size_t>((end - p) / step_) + 2 : 0;
  out.resize(base + most);
  float* dst = out.data() + base;
  const float* block = input;

  // Emits every output sample whose read position is below `limit`; the
  // samples it reads (up to index ⌈limit⌉) must be ready in `block`.
  auto emit_below = [&](double limit) {
    while (p < limit) {
      float x0;
      float x1;
      double frac;
      if (p < 0.0) {
        x0 = last_;
        x1 = block[0];
        frac = p + 1.0;
      } else {
        const size_t k = static_cast<size_t>(p);
        x0 = block[k];
        x1 = block[k + 1];
        frac = p - static_cast<double>(k);
      }
      *dst++ = (x1 - x0) * static_cast<float>(frac) + x0;
      p += step_;
    }
  };

  if (filter_on_) {
    scratch_.resize(n);
    float* filtered = scratch_.data();
    block = filtered;
    // Transposed direct form II, coefficients and state in locals. The
    // interpolation runs inside the same loop, as soon as the samples it
    // reads are filtered, so that its work overlaps the filter's
    // sample-to-sample dependency chain; the arithmetic is unchanged.
    const double b01 = s1_.b0, b11 = s1_.b1, b21 = s1_.b2, a11 = s1_.a1, a21 = s1_.a2;
    const double b02 = s2_.b0, b12 = s2_.b1, b22 = s2_.b2, a12 = s2_.a1, a22 = s2_.a2;
    double z11 = s1_.z1, z21 = s1_.z2, z12 = s2_.z1, z22 = s2_.z2;
    for (size_t i = 0; i < n; ++i) {
      const double x = input[i];
      const double w = b01 * x + z11;
      z11 = b11 * x - a11 * w + z21;
      z21 = b21 * x - a21 * w;
      const double y = b02 * w + z12;
      z12 = b12 * w - a12 * y + z22;
      z22 = b22 * w - a22 * y;
      filtered[i] = static_cast<float>(y);
      if (i == 0 && !has_last_) {
        last_ = filtered[0];
        has_last_ = true;
      }
      emit_below(static_cast<double>(i));
    }
    s1_.z1 = z11;
    s1_.z2 = z21;
    s2_.z1 = z12;
    s2_.z2 = z22;
  } else {
    if (!has_last_) {
      last_ = block[0];
      has_last_ = true;
    }
    emit_below(end);
  }

  out.resize(static_cast<size_t>(dst - out.data()));
  position_ = p - static_cast<double>(n);
  last_ = block[n - 1];
}

}  // namespace tovarin
