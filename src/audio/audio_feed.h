// The sample ring between one capture callback and its processing thread.
//
// Exactly one writer (the device's real-time callback) and one reader (the
// source's processing thread). The writer never blocks, locks, allocates or
// makes a system call: samples that do not fit are dropped and counted, and
// the reader turns the count into silence so that later times stay true.
// Observers on any thread may read the callback times, counts and peak.
//
// A feed lives as long as one opened stream. Every feed gets a process-unique
// generation id, so a processing thread can tell that the capture side has
// replaced its feed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "util/clock.h"

namespace tovarin {

// Which capture a feed comes from: the user's microphone, or the system's
// audio output (the other people in a meeting).
enum class AudioSource : uint8_t { microphone = 0, system = 1 };

// Milliseconds elapsed since `origin` (whole seconds × 1000 plus the
// nanosecond part ÷ 1,000,000, truncated); 0 when `now` is before `origin`.
int64_t session_clock_ms(Instant origin, Instant now);

// Device rates this program accepts when opening a stream. A device that
// reports anything else is refused before rings and resampler steps are
// sized from its rate: "unsupported sample rate {rate} Hz".
inline constexpr double kMinDeviceRate = 1000.0;
inline constexpr double kMaxDeviceRate = 768000.0;
[[nodiscard]] std::expected<void, std::string> check_device_rate(double rate);

class AudioFeed {
 public:
  // `rate` falls back to 48000 when it is not a finite positive number;
  // `seconds` is at least 0.1 (a NaN counts as 0.1); the ring holds at least
  // one sample.
  static std::shared_ptr<AudioFeed> create(Instant origin, double rate, double seconds);

  AudioFeed(const AudioFeed&) = delete;
  AudioFeed& operator=(const AudioFeed&) = delete;

  // Writer side. `stamp_callback_at` is called at the top of every callback,
  // before the data is looked at, so an unusable block still shows life.
  void stamp_callback_at(Instant now);
  // Copies channel `channel` of an interleaved block of `frames` frames
  // (sample of frame i at i × channels + channel), already in -1..1.
  void write_channel(const float* samples, size_t frames, size_t channels, size_t channel);

  // Reader side: appends every readable sample, oldest first, and returns how
  // many. Never waits.
  size_t take_available(std::vector<float>& out);

  uint64_t id() const { return id_; }
  double rate() const { return rate_; }
  uint64_t capacity() const { return capacity_; }
  Instant origin() const { return origin_; }
  int64_t first_callback_ms() const { return first_callback_ms_.load(std::memory_order_acquire); }
  int64_t last_callback_ms() const { return last_callback_ms_.load(std::memory_order_acquire); }
  uint64_t callbacks() const { return callbacks_.load(std::memory_order_acquire); }
  uint64_t dropped() const { return dropped_.load(std::memory_order_acquire); }
  uint32_t peak_bits() const { return peak_bits_.load(std::memory_order_acquire); }
  // Blocks that carried at least one sample other than zero: an observer that
  // remembers it can tell whether sound arrived since (the peak only grows).
  uint64_t sound_blocks() const { return sound_blocks_.load(std::memory_order_acquire); }
  uint64_t write_index() const { return write_index_.load(std::memory_order_acquire); }
  uint64_t read_index() const { return read_index_.load(std::memory_order_acquire); }

 private:
  AudioFeed(Instant origin, double rate, uint64_t capacity);

  const Instant origin_;
  const double rate_;
  const uint64_t capacity_;
  const uint64_t id_;
  const std::unique_ptr<float[]> slots_;
  // Each index on its own cache line: the two sides write one each.
  alignas(64) std::atomic<uint64_t> write_index_{0};
  alignas(64) std::atomic<uint64_t> read_index_{0};
  alignas(64) std::atomic<int64_t> first_callback_ms_{-1};
  std::atomic<int64_t> last_callback_ms_{-1};
  std::atomic<uint64_t> callbacks_{0};
  std::atomic<uint64_t> dropped_{0};
  std::atomic<uint32_t> peak_bits_{0};
  std::atomic<uint64_t> sound_blocks_{0};
};

// Raises `target` (bits of a non-negative float) to `value` when larger.
// Larger bit patterns are larger values for non-negative floats, so this is a
// compare-and-swap loop on the integers. Values that are not positive and
// finite leave it alone.
void atomic_peak_max(std::atomic<uint32_t>& target, float value);
float peak_from_bits(uint32_t bits);

}  // namespace tovarin
