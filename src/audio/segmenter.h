// Voice activity and segmenting of one source's 16000 Hz mono stream.
//
// Frames are 480 samples (30 ms). A frame is speech when its energy level is
// above a threshold: fixed at -50 dB for the first 33 frames, then 10 dB over
// the 10th percentile of the last 333 levels (never below -50 dB). A segment
// opens at the first speech frame with up to 300 ms of audio from before it,
// stays open through short pauses, and closes after a 300 ms pause once it is
// at least 2500 ms long (keeping 300 ms of the pause), or at once when it
// reaches 8000 ms.
//
// Buffers are reserved once and reused; a closed segment's buffer can be
// handed back with `recycle` so that steady-state segmenting never allocates.
// Not thread-safe; one owner.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tovarin {

inline constexpr size_t kFrameSamples = 480;
inline constexpr size_t kSamplesPerMs = 16;
inline constexpr size_t kLevelHistory = 333;

struct SegmenterParams {
  uint32_t min_close_ms = 2500;
  uint32_t silence_close_ms = 300;
  uint32_t max_ms = 8000;
  uint32_t preroll_ms = 300;
  uint32_t tail_keep_ms = 300;
};

struct Segment {
  std::vector<float> samples;  // 16000 Hz mono, pre-roll and kept pause included
  uint64_t start = 0;          // first sample on the segmenter's own count
  uint32_t speech_ms = 0;      // speech frames × 30
};

// Level of one frame in dB: 10·log10 of the mean square, -100 for silence.
float frame_level_db(const float* frame, size_t n);

class Segmenter {
 public:
  explicit Segmenter(SegmenterParams params = {});

  // Consumes the whole block; every segment that closes is appended to
  // `finished`, in order. Samples short of a frame wait for the next call.
  void segment_frames(const float* block, size_t n, std::vector<Segment>& finished);
  void segment_frames(const std::vector<float>& block, std::vector<Segment>& finished) {
    segment_frames(block.data(), block.size(), finished);
  }

  // Closes the open segment at a flush: the partial frame is appended unjudged
  // and the trailing pause trimmed to the kept tail, with no minimum length.
  // The partial frame and the pre-roll are discarded in every case.
  std::optional<Segment> take_open_segment();

  // Gives a handed-off segment's buffer back for the next segment.
  void recycle(std::vector<float>&& buffer);

  uint64_t speech_frames() const { return speech_frames_; }
  bool has_open_segment() const { return open_; }
  uint64_t samples_seen() const { return samples_seen_; }
  float noise_floor() const { return noise_floor_; }
  size_t preroll_size() const { return preroll_count_; }
  size_t pending_samples() const { return frame_fill_; }

 private:
  void decide_frame();
  bool is_speech(float level);
  void push_preroll(const float* frame);
  void close_check();
  Segment close(bool trim);
  std::vector<float> fresh_buffer();

  SegmenterParams params_;
  size_t segment_reserve_;
  size_t preroll_limit_;

  std::array<float, kLevelHistory> history_{};
  size_t history_count_ = 0;
  size_t history_pos_ = 0;
  std::array<float, kLevelHistory> select_scratch_{};
  float noise_floor_ = -60.0f;
  uint32_t frames_since_floor_ = 5;

  std::array<float, kFrameSamples> frame_{};
  size_t frame_fill_ = 0;

  // Ring of the most recent non-speech samples while no segment is open.
  std::vector<float> preroll_;
  size_t preroll_head_ = 0;  // oldest sample
  size_t preroll_count_ = 0;

  bool open_ = false;
  std::vector<float> segment_;
  uint64_t segment_start_ = 0;
  uint32_t segment_speech_frames_ = 0;
  uint32_t segment_trailing_frames_ = 0;
  std::vector<float> spare_;

  std::vector<Segment>* out_ = nullptr;
  uint64_t samples_seen_ = 0;
  uint64_t speech_frames_ = 0;
};

}  // namespace tovarin
