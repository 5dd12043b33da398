/*
 * Passes samples from one writer to one reader through a ring without locks. Both indices only
 * count up; an index modulo the capacity is its slot, and their difference is the number of unread
 * samples. Each side stores its own index with release order after it is finished with the slots,
 * and loads the other's with acquire order. The callback times, counts and peak sit beside the
 * ring as separate atomics.
 */
#include "audio/audio_feed.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>

namespace tovarin {

namespace {
std::atomic<uint64_t> NEXT_FEED_ID{1};

uint64_t saturating_u64(double value) {
  if (!(value > 0.0)) return 0;  // negative or NaN
  // The literal rounds to 2^64, which no uint64_t holds, and converting a double that large would
  // be undefined.
  if (value >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(value);
}
}  // namespace

int64_t session_clock_ms(Instant origin, Instant now) {
  if (now <= origin) return 0;
  const auto elapsed = now - origin;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - secs);
  // 2.0057 seconds give 2000 + 5 = 2005.
  return static_cast<int64_t>(secs.count()) * 1000 + static_cast<int64_t>(nanos.count() / 1000000);
}

std::expected<void, std::string> check_device_rate(double rate) {
  if (std::isfinite(rate) && rate >= kMinDeviceRate && rate <= kMaxDeviceRate) return {};
  char text[64];
  std::snprintf(text, sizeof text, "unsupported sample rate %g Hz", rate);
  return std::unexpected(std::string(text));
}

void atomic_peak_max(std::atomic<uint32_t>& target, float value) {
  if (!(value > 0.0f) || !std::isfinite(value)) return;
  const uint32_t bits = std::bit_cast<uint32_t>(value);
  uint32_t current = target.load(std::memory_order_relaxed);
  // A failed exchange reloads current, so the loop also ends once another thread has stored a
  // larger value.
  while (bits > current &&
         !target.compare_exchange_weak(current, bits, std::memory_order_acq_rel, std::memory_order_relaxed)) {
  }
}

float peak_from_bits(uint32_t bits) { return std::bit_cast<float>(bits); }

std::shared_ptr<AudioFeed> AudioFeed::create(Instant origin, double rate, double seconds) {
  const double r = (std::isfinite(rate) && rate > 0.0) ? rate : 48000.0;
  // NaN needs its own test because std::max would return it when it is the first argument.
  const double s = std::isnan(seconds) ? 0.1 : std::max(seconds, 0.1);
  uint64_t capacity = saturating_u64(s * r);
  // A very low rate gets here: 5 Hz for 0.1 seconds is half a sample, which truncates to 0.
  if (capacity == 0) capacity = 1;
  return std::shared_ptr<AudioFeed>(new AudioFeed(origin, r, capacity));
}

AudioFeed::AudioFeed(Instant origin, double rate, uint64_t capacity)
    : origin_(origin),
      rate_(rate),
      capacity_(capacity),
      id_(NEXT_FEED_ID.fetch_add(1, std::memory_order_relaxed)),
      slots_(new float[capacity]()) {}

void AudioFeed::stamp_callback_at(Instant now) {
  const int64_t ms = session_clock_ms(origin_, now);
  int64_t unset = -1;
  // Succeeds only while the value is still -1, so the first callback's time stays.
  first_callback_ms_.compare_exchange_strong(unset, ms, std::memory_order_acq_rel);
  last_callback_ms_.store(ms, std::memory_order_release);
  callbacks_.fetch_add(1, std::memory_order_acq_rel);
}

void AudioFeed::write_channel(const float* samples, size_t frames, size_t channels, size_t channel) {
  if (frames == 0) return;
  const uint64_t write = write_index_.load(std::memory_order_relaxed);
  const uint64_t read = read_index_.load(std::memory_order_acquire);
  const uint64_t used = write - read;
  const uint64_t free = used >= capacity_ ? 0 : capacity_ - used;
  // When the ring is short of room, the end of the block is what gets lost. With capacity 100,
  // write 250 and read 180, 70 are unread and 30 fit; of 40 frames, 30 go in from slot 50 and 10
  // count as dropped.
  const uint64_t n = std::min<uint64_t>(free, frames);

  float largest = 0.0f;
  uint64_t slot = write % capacity_;
  for (uint64_t i = 0; i < n; ++i) {
    const float x = samples[i * channels + channel];
    slots_[slot] = x;
    if (++slot == capacity_) slot = 0;
    const float magnitude = std::fabs(x);
    if (magnitude > largest) largest = magnitude;  // NaN never compares larger
  }
  // Must follow the copying: this store is what makes the new samples visible to the reader.
  write_index_.store(write + n, std::memory_order_release);
  if (frames > free) dropped_.fetch_add(frames - n, std::memory_order_acq_rel);
  atomic_peak_max(peak_bits_, largest);
  // Samples that did not fit are not in largest, so a block dropped whole raises neither the peak
  // nor this count.
  if (largest > 0.0f) sound_blocks_.fetch_add(1, std::memory_order_acq_rel);
}

size_t AudioFeed::take_available(std::vector<float>& out) {
  const uint64_t read = read_index_.load(std::memory_order_relaxed);
  const uint64_t write = write_index_.load(std::memory_order_acquire);
  const uint64_t n = std::min<uint64_t>(capacity_, write - read);
  if (n == 0) return 0;
  const uint64_t start = read % capacity_;
  // The readable part may run past the last slot: with capacity 100, read 180 and write 250, 20
  // samples come from slot 80 on and the other 50 from slot 0.
  const uint64_t first = std::min<uint64_t>(n, capacity_ - start);
  out.insert(out.end(), slots_.get() + start, slots_.get() + start + first);
  out.insert(out.end(), slots_.get(), slots_.get() + (n - first));
  // Only after both copies, since this frees the slots for the writer to overwrite.
  read_index_.store(read + n, std::memory_order_release);
  return static_cast<size_t>(n);
}

}  // namespace tovarin
