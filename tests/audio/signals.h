// Test signals for the audio suites.
#pragma once

#include <cmath>
#include <cstddef>
#include <numbers>
#include <random>
#include <vector>

namespace tovarin::test {

// Amplitude of a sine whose frame level is `db` (mean square a²/2).
inline double sine_amplitude_for_db(double db) { return std::sqrt(2.0 * std::pow(10.0, db / 10.0)); }

inline void append_sine(std::vector<float>& out, double freq, double amplitude, size_t n, double rate = 16000.0) {
  const size_t base = out.size();
  for (size_t i = 0; i < n; ++i)
    out.push_back(static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * freq * double(base + i) / rate)));
}

// 1000 Hz at 16 kHz is 30 whole periods per 480-sample frame, so every
// frame-aligned frame has exactly the level asked for.
inline void append_level(std::vector<float>& out, double db, size_t n) {
  append_sine(out, 1000.0, sine_amplitude_for_db(db), n);
}

inline std::vector<float> noise(size_t n, unsigned seed, float amplitude = 0.5f) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-amplitude, amplitude);
  std::vector<float> out(n);
  for (auto& x : out) x = dist(gen);
  return out;
}

inline double rms(const std::vector<float>& x, size_t from, size_t to) {
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += double(x[i]) * x[i];
  return std::sqrt(sum / double(to - from));
}

}  // namespace tovarin::test
