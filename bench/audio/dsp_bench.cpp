// Throughput of the per-source signal path: 48 kHz capture resampled to
// 16 kHz and cut into segments, in 20 ms blocks as the processing thread
// feeds it. Reports the multiple of real time on one core and the heap
// allocations per block once the buffers have grown.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <numbers>
#include <random>
#include <vector>

#include "audio/resampler.h"
#include "audio/segmenter.h"

namespace {
std::atomic<uint64_t> g_allocations{0};
}

void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr double kRate = 48000.0;
constexpr size_t kBlock = 960;  // 20 ms at 48 kHz

// One minute of speech-like input: 1.2 to 4 s bursts of a modulated tone over
// a noise bed, separated by pauses, so segments open, close and get cut.
std::vector<float> make_input() {
  std::mt19937 gen(3);
  std::uniform_real_distribution<float> bed(-0.002f, 0.002f);
  std::uniform_real_distribution<double> burst(1.2, 4.0), pause(0.2, 1.5);
  std::vector<float> x;
  const size_t total = static_cast<size_t>(60 * kRate);
  x.reserve(total);
  while (x.size() < total) {
    const size_t on = static_cast<size_t>(burst(gen) * kRate), off = static_cast<size_t>(pause(gen) * kRate);
    for (size_t i = 0; i < on && x.size() < total; ++i) {
      const double t = double(x.size()) / kRate;
      const double envelope = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 4 * t);
      x.push_back(static_cast<float>(0.3 * envelope * std::sin(2 * std::numbers::pi * 220 * t)) + bed(gen));
    }
    for (size_t i = 0; i < off && x.size() < total; ++i) x.push_back(bed(gen));
  }
  return x;
}

void BM_Resample48kAndSegment(benchmark::State& state) {
  const auto input = make_input();
  tovarin::Resampler resampler(kRate);
  tovarin::Segmenter segmenter;
  std::vector<float> out;
  out.reserve(4096);
  std::vector<tovarin::Segment> finished;
  finished.reserve(16);
  uint64_t segments = 0;

  auto pass = [&] {
    for (size_t at = 0; at + kBlock <= input.size(); at += kBlock) {
      out.clear();
      resampler.resample_block(input.data() + at, kBlock, out);
      segmenter.segment_frames(out, finished);
      for (auto& s : finished) {
        ++segments;
        segmenter.recycle(std::move(s.samples));
      }
      finished.clear();
    }
  };
  pass();  // warm-up: buffers reach their steady sizes

  const uint64_t before = g_allocations.load();
  segments = 0;
  uint64_t blocks = 0;
  uint64_t passes = 0;
  for (auto _ : state) {
    pass();
    ++passes;
    blocks += input.size() / kBlock;
    benchmark::ClobberMemory();
  }
  const uint64_t allocations = g_allocations.load() - before;
  const double audio_seconds = double(blocks) * kBlock / kRate;
  state.counters["audio_s_per_s"] = benchmark::Counter(audio_seconds, benchmark::Counter::kIsRate);
  state.counters["allocs_per_block"] = blocks ? double(allocations) / double(blocks) : 0.0;
  state.counters["segments_per_pass"] = passes ? double(segments) / double(passes) : 0.0;
}
BENCHMARK(BM_Resample48kAndSegment)->Unit(benchmark::kMillisecond)->UseRealTime();

// The two halves on their own, to show where the time goes: the low-pass is a
// recursion in double whose per-sample dependency chain sets the pace.
void BM_ResampleOnly(benchmark::State& state) {
  const auto input = make_input();
  tovarin::Resampler resampler(kRate);
  std::vector<float> out;
  out.reserve(4096);
  uint64_t blocks = 0;
  for (auto _ : state) {
    for (size_t at = 0; at + kBlock <= input.size(); at += kBlock) {
      out.clear();
      resampler.resample_block(input.data() + at, kBlock, out);
    }
    blocks += input.size() / kBlock;
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["audio_s_per_s"] = benchmark::Counter(double(blocks) * kBlock / kRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ResampleOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SegmentOnly(benchmark::State& state) {
  const auto input = make_input();
  tovarin::Resampler resampler(kRate);
  std::vector<float> at16k;
  resampler.resample_block(input.data(), input.size(), at16k);
  tovarin::Segmenter segmenter;
  std::vector<tovarin::Segment> finished;
  finished.reserve(16);
  constexpr size_t kBlock16k = 320;
  uint64_t blocks = 0;
  for (auto _ : state) {
    for (size_t at = 0; at + kBlock16k <= at16k.size(); at += kBlock16k) {
      segmenter.segment_frames(at16k.data() + at, kBlock16k, finished);
      for (auto& s : finished) segmenter.recycle(std::move(s.samples));
      finished.clear();
    }
    blocks += at16k.size() / kBlock16k;
  }
  state.counters["audio_s_per_s"] =
      benchmark::Counter(double(blocks) * kBlock16k / 16000.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SegmentOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
