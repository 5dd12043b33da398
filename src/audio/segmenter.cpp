/*
 * Cuts a sample stream into speech segments by regrouping blocks into frames, rating each frame's
 * energy and running a small open/closed state machine. Control goes from segment_frames to
 * decide_frame, which judges the level with is_speech before adding it to the history, then grows
 * the open segment, opens one, or feeds the pre-roll ring. close_check ends a segment by length or
 * pause, and close hands its buffer out and installs another. out_ is set only during
 * segment_frames, so decide_frame must not run outside it.
 */
#include "audio/segmenter.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace tovarin {

namespace {
constexpr float kSilentLevel = -100.0f;
constexpr float kFixedThreshold = -50.0f;
constexpr size_t kWarmupLevels = 32;
constexpr uint32_t kFloorEvery = 5;
constexpr uint32_t kFrameMs = 30;

// Key that orders floats by IEEE total order when compared as integers.
int32_t total_order_key(float x) {
  // Flipping a negative value's magnitude bits makes larger magnitudes sort lower: -60 comes
  // before -50, and -0.0 becomes -1, just under +0.0 at 0. The order stays strict even for NaN, as
  // nth_element requires.
  const int32_t bits = std::bit_cast<int32_t>(x);
  return bits < 0 ? bits ^ 0x7fffffff : bits;
}
}  // namespace

float frame_level_db(const float* frame, size_t n) {
  double sum = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double x = frame[i];
    sum += x * x;
  }
  const double mean = sum / static_cast<double>(n);
  // An empty frame gives 0/0, which is NaN, and ends here too, as does a mean whose level would be
  // -100 dB or less. A constant 0.1 has mean 0.01 and rates -20 dB.
  if (!std::isfinite(mean) || mean <= 1e-10) return kSilentLevel;
  const float level = static_cast<float>(10.0 * std::log10(mean));
  return level < kSilentLevel ? kSilentLevel : level;
}

Segmenter::Segmenter(SegmenterParams params)
    : params_(params),
      segment_reserve_(static_cast<size_t>(params.max_ms) * kSamplesPerMs + kFrameSamples),
      preroll_limit_(static_cast<size_t>(params.preroll_ms) * kSamplesPerMs) {
  preroll_.resize(preroll_limit_ + kFrameSamples);
  // The reserve is the maximum length plus one frame, 128480 samples by default, because
  // close_check runs after a whole frame is appended and the segment can pass the maximum by less
  // than a frame.
  segment_.reserve(segment_reserve_);
}

void Segmenter::segment_frames(const float* block, size_t n, std::vector<Segment>& finished) {
  out_ = &finished;
  size_t i = 0;
  while (i < n) {
    const size_t take = std::min(n - i, kFrameSamples - frame_fill_);
    std::memcpy(frame_.data() + frame_fill_, block + i, take * sizeof(float));
    frame_fill_ += take;
    i += take;
    if (frame_fill_ == kFrameSamples) {
      decide_frame();
      frame_fill_ = 0;
    }
  }
  out_ = nullptr;
}

bool Segmenter::is_speech(float level) {
  const size_t n = history_count_;
  // The counter keeps rising during warm-up, so the first call past it computes a floor at once
  // instead of using the initial -60.
  if (n <= kWarmupLevels) {
    ++frames_since_floor_;
    return level > kFixedThreshold;
  }
  if (frames_since_floor_ < kFloorEvery) {
    ++frames_since_floor_;
  } else {
    std::copy_n(history_.begin(), n, select_scratch_.begin());
    // Index n / 10 is 3 for 33 levels and 33 for a full 333. The selection works on a copy because
    // nth_element reorders its range and would ruin the ring's age order.
    auto nth = select_scratch_.begin() + static_cast<std::ptrdiff_t>(n / 10);
    std::nth_element(select_scratch_.begin(), nth, select_scratch_.begin() + static_cast<std::ptrdiff_t>(n),
                     [](float a, float b) { return total_order_key(a) < total_order_key(b); });
    noise_floor_ = *nth;
    frames_since_floor_ = 1;
  }
  const float threshold = std::max(noise_floor_ + 10.0f, kFixedThreshold);
  return level > threshold;
}

void Segmenter::decide_frame() {
  const float level = frame_level_db(frame_.data(), kFrameSamples);
  const bool speech = is_speech(level);

  if (history_count_ < kLevelHistory) {
    history_[history_count_++] = level;
  } else {
    history_[history_pos_] = level;
    history_pos_ = (history_pos_ + 1) % kLevelHistory;
  }

  const uint64_t frame_start = samples_seen_;
  samples_seen_ += kFrameSamples;

  if (speech) {
    ++speech_frames_;
    if (open_) {
      segment_.insert(segment_.end(), frame_.begin(), frame_.end());
      ++segment_speech_frames_;
      segment_trailing_frames_ = 0;
      close_check();
    } else {
      if (segment_.capacity() < segment_reserve_) segment_ = fresh_buffer();
      segment_.clear();
      const size_t ring = preroll_.size();
      const size_t first = std::min(preroll_count_, ring - preroll_head_);
      segment_.insert(segment_.end(), preroll_.begin() + static_cast<std::ptrdiff_t>(preroll_head_),
                      preroll_.begin() + static_cast<std::ptrdiff_t>(preroll_head_ + first));
      segment_.insert(segment_.end(), preroll_.begin(),
                      preroll_.begin() + static_cast<std::ptrdiff_t>(preroll_count_ - first));
      segment_.insert(segment_.end(), frame_.begin(), frame_.end());
      // The ring's samples are already counted in samples_seen_, so stepping back by their number
      // gives the position of the segment's first sample. This must precede the reset of
      // preroll_count_.
      segment_start_ = frame_start - preroll_count_;
      segment_speech_frames_ = 1;
      segment_trailing_frames_ = 0;
      open_ = true;
      preroll_head_ = 0;
      preroll_count_ = 0;
    }
    return;
  }

  if (open_) {
    segment_.insert(segment_.end(), frame_.begin(), frame_.end());
    ++segment_trailing_frames_;
    close_check();
  } else {
    push_preroll(frame_.data());
  }
}

void Segmenter::push_preroll(const float* frame) {
  // The ring has room for the limit plus one frame, so the new frame always
  // fits before the oldest samples are let go.
  const size_t ring = preroll_.size();
  const size_t tail = (preroll_head_ + preroll_count_) % ring;
  const size_t first = std::min(kFrameSamples, ring - tail);
  std::memcpy(preroll_.data() + tail, frame, first * sizeof(float));
  std::memcpy(preroll_.data(), frame + first, (kFrameSamples - first) * sizeof(float));
  preroll_count_ += kFrameSamples;
  if (preroll_count_ > preroll_limit_) {
    const size_t excess = preroll_count_ - preroll_limit_;
    preroll_head_ = (preroll_head_ + excess) % ring;
    preroll_count_ = preroll_limit_;
  }
}

void Segmenter::close_check() {
  const uint64_t length_ms = static_cast<uint64_t>(segment_.size()) * 1000 / 16000;
  if (length_ms >= params_.max_ms) {
    out_->push_back(close(false));
  } else if (static_cast<uint64_t>(segment_trailing_frames_) * kFrameMs >= params_.silence_close_ms &&
             length_ms >= params_.min_close_ms) {
    out_->push_back(close(true));
  }
}

Segment Segmenter::close(bool trim) {
  // A lone speech frame after a full pre-roll stays open until 2500 ms: 5280 samples plus 73 quiet
  // frames make 40320, the 35040 trailing ones are cut to 4800, and 10080 (630 ms) remain.
  if (trim) {
    const size_t trailing = static_cast<size_t>(segment_trailing_frames_) * kFrameSamples;
    const size_t keep = static_cast<size_t>(params_.tail_keep_ms) * kSamplesPerMs;
    if (trailing > keep) {
      const size_t cut = std::min(trailing - keep, segment_.size());
      segment_.resize(segment_.size() - cut);
    }
  }
  Segment segment;
  segment.samples = std::move(segment_);
  segment.start = segment_start_;
  segment.speech_ms = segment_speech_frames_ * kFrameMs;
  segment_ = fresh_buffer();
  open_ = false;
  segment_speech_frames_ = 0;
  segment_trailing_frames_ = 0;
  return segment;
}

std::optional<Segment> Segmenter::take_open_segment() {
  if (open_ && frame_fill_ > 0) segment_.insert(segment_.end(), frame_.begin(), frame_.begin() + frame_fill_);
  frame_fill_ = 0;
  preroll_head_ = 0;
  preroll_count_ = 0;
  if (!open_) return std::nullopt;
  return close(true);
}

// Keeps one spare at most; an undersized or surplus buffer is not moved from and stays with the
// caller.
void Segmenter::recycle(std::vector<float>&& buffer) {
  if (buffer.capacity() >= segment_reserve_ && spare_.capacity() < segment_reserve_) {
    spare_ = std::move(buffer);
    spare_.clear();
  }
}

std::vector<float> Segmenter::fresh_buffer() {
  std::vector<float> buffer;
  if (spare_.capacity() >= segment_reserve_) {
    buffer = std::move(spare_);
    spare_ = std::vector<float>();
    buffer.clear();
  } else {
    buffer.reserve(segment_reserve_);
  }
  return buffer;
}

}  // namespace tovarin
