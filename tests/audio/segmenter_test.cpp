/*
 * Drives Segmenter with tones of known level and checks where it cuts speech out of the stream.
 * Input is judged in 480-sample frames of 30 ms, and samples short of a full frame wait for the
 * next call. A segment opens on a loud frame, takes up to 300 ms of audio from before it, and
 * closes after a pause or at a length limit; take_open_segment hands over whatever is still open
 * at the end. Expected lengths are therefore sums of pre-roll, speech and tail.
 */
#include "audio/segmenter.h"

#include <gtest/gtest.h>

#include <limits>

#include "audio/signals.h"

namespace tovarin {
namespace {

using test::append_level;

constexpr size_t kFrame = kFrameSamples;
constexpr double kQuiet = -60.0;
constexpr double kSpeech = -20.0;

size_t frames(double n) { return static_cast<size_t>(n * kFrame); }
uint64_t length_ms(const Segment& s) { return s.samples.size() * 1000 / 16000; }

// The segmenter belongs to the caller, so a second run on it continues the same stream with the
// noise floor already learned.
std::vector<Segment> run(Segmenter& seg, const std::vector<float>& signal) {
  std::vector<Segment> out;
  seg.segment_frames(signal, out);
  return out;
}

TEST(Segmenter, FrameLevel) {
  std::vector<float> zeros(kFrame, 0.0f);
  EXPECT_EQ(frame_level_db(zeros.data(), kFrame), -100.0f);
  std::vector<float> tiny(kFrame, 1e-6f);  // mean square 1e-12, below the floor of 1e-10
  EXPECT_EQ(frame_level_db(tiny.data(), kFrame), -100.0f);
  // One infinite sample puts the whole frame at the floor, so a broken frame reads as silence and
  // not as very loud speech.
  std::vector<float> bad(kFrame, 0.1f);
  bad[7] = std::numeric_limits<float>::infinity();
  EXPECT_EQ(frame_level_db(bad.data(), kFrame), -100.0f);
  std::vector<float> tone;
  append_level(tone, -40.0, kFrame);
  EXPECT_NEAR(frame_level_db(tone.data(), kFrame), -40.0f, 1e-3);
}

TEST(Segmenter, AllZerosNeverOpensAndKeepsThePreroll) {
  Segmenter seg;
  EXPECT_TRUE(run(seg, std::vector<float>(frames(200) + 100, 0.0f)).empty());
  EXPECT_EQ(seg.speech_frames(), 0u);
  EXPECT_EQ(seg.preroll_size(), 4800u);
  EXPECT_EQ(seg.pending_samples(), 100u);
  // Samples are counted once their frame is complete; the last 100 are still pending.
  EXPECT_EQ(seg.samples_seen(), frames(200));
  EXPECT_FALSE(seg.take_open_segment());
}

TEST(Segmenter, ThresholdIsFixedForTheFirst33FramesThenFollowsTheFloor) {
  // A steady -40 dB background: speech for the first 33 frames only, then it
  // is the floor. Delivered once its pause makes it 2500 ms long, with 300 ms
  // of that pause.
  Segmenter loud;
  std::vector<float> signal;
  append_level(signal, -40.0, frames(200));
  auto segments = run(loud, signal);
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments[0].start, 0u);
  EXPECT_EQ(segments[0].speech_ms, 990u);
  EXPECT_EQ(length_ms(segments[0]), 1290u);
  EXPECT_NEAR(loud.noise_floor(), -40.0f, 1e-3);

  // A -70 dB background keeps the threshold at -50: -45 is speech, -55 not.
  Segmenter quiet;
  signal.clear();
  append_level(signal, -70.0, frames(100));
  append_level(signal, -55.0, frames(1));
  EXPECT_TRUE(run(quiet, signal).empty());
  EXPECT_EQ(quiet.speech_frames(), 0u);
  EXPECT_NEAR(quiet.noise_floor(), -70.0f, 1e-3);
  signal.clear();
  append_level(signal, -45.0, frames(1));
  // This frame is judged against the floor learned in the run above, since the segmenter is the
  // same.
  run(quiet, signal);
  EXPECT_EQ(quiet.speech_frames(), 1u);
  EXPECT_TRUE(quiet.has_open_segment());
}

TEST(Segmenter, ShortUtteranceClosesAtTwoAndAHalfSecondsWithPrerollAndTail) {
  struct Case {
    size_t speech_samples;
    uint32_t speech_ms;
    // Delivered length is 300 ms of pre-roll, the speech and 300 ms of tail: 300 + 990 + 300 =
    // 1590. In the second case 16000 samples fill 33 frames and 160 samples of another, which
    // counts as speech as a whole, giving 34 × 30 = 1020.
    uint64_t delivered_ms;
  } cases[] = {{frames(33), 990, 1590}, {16000, 1020, 1620}};  // 1 s ends 10 ms into a frame
  for (const auto& c : cases) {
    Segmenter seg;
    std::vector<float> signal;
    append_level(signal, kQuiet, frames(100));
    append_level(signal, kSpeech, c.speech_samples);
    // Shortened by the samples that spilled into the mixed frame, so the signal ends on a frame
    // boundary.
    append_level(signal, kQuiet, frames(100) - c.speech_samples % kFrame);
    auto segments = run(seg, signal);
    ASSERT_EQ(segments.size(), 1u) << c.speech_samples;
    EXPECT_EQ(segments[0].start, frames(100) - 4800);
    EXPECT_EQ(segments[0].speech_ms, c.speech_ms);
    EXPECT_EQ(length_ms(segments[0]), c.delivered_ms);
  }
}

TEST(Segmenter, SteadyToneIsCutAtEightSecondsThenBecomesBackground) {
  Segmenter seg;
  std::vector<float> signal;
  append_level(signal, kQuiet, 3 * 16000);
  append_level(signal, kSpeech, 20 * 16000);
  auto segments = run(seg, signal);
  ASSERT_EQ(segments.size(), 2u);
  // The limit is met on whole frames: 267 × 30 = 8010 is the first length to reach 8000. Of that,
  // 300 ms is pre-roll and 7710 ms speech.
  EXPECT_EQ(length_ms(segments[0]), 8010u);
  EXPECT_EQ(segments[0].speech_ms, 7710u);
  // The follower has no pre-roll: it starts where the first one ended.
  EXPECT_EQ(segments[1].start, segments[0].start + segments[0].samples.size());
  // After 46 more frames the tone counts as background, so the rest of it is a pause: 1380 ms of
  // speech plus 300 ms of tail.
  EXPECT_EQ(length_ms(segments[1]), 1680u);
  EXPECT_EQ(segments[1].speech_ms, 1380u);
}

TEST(Segmenter, NineTrailingFramesKeepTheSegmentOpenTenCloseIt) {
  for (size_t pause : {9u, 10u}) {
    Segmenter seg;
    std::vector<float> signal;
    append_level(signal, kQuiet, frames(100));
    // Three seconds of speech put the segment past 2500 ms, so the pause alone decides whether it
    // closes.
    append_level(signal, kSpeech, frames(100));
    append_level(signal, kQuiet, frames(pause));
    append_level(signal, kSpeech, frames(10));
    auto segments = run(seg, signal);
    if (pause == 9) {
      EXPECT_TRUE(segments.empty());
      EXPECT_TRUE(seg.has_open_segment());
    } else {
      ASSERT_EQ(segments.size(), 1u);
      // The speech after the pause belongs to a new segment, which is still open and so not among
      // the results.
      EXPECT_EQ(length_ms(segments[0]), 300u + 3000u + 300u);
      EXPECT_EQ(segments[0].speech_ms, 3000u);
    }
  }
}

TEST(Segmenter, FlushKeepsThePartialFrameAndTrimsTheTail) {
  struct Case {
    size_t trailing;
    size_t want_samples;
  } cases[] = {
      {5, 4800 + frames(10) + frames(5) + 100},               // untrimmed, partial frame kept
      {20, 4800 + frames(10) + frames(20) + 100 - frames(10)},  // cut down to 300 ms of pause
  };
  for (const auto& c : cases) {
    Segmenter seg;
    std::vector<float> signal;
    append_level(signal, kQuiet, frames(100));
    append_level(signal, kSpeech, frames(10));
    // Even with 20 trailing frames the segment is 300 + 300 + 600 = 1200 ms long, too short to
    // close without the flush.
    append_level(signal, kQuiet, frames(c.trailing) + 100);
    EXPECT_TRUE(run(seg, signal).empty());
    auto flushed = seg.take_open_segment();
    ASSERT_TRUE(flushed);
    EXPECT_EQ(flushed->samples.size(), c.want_samples) << c.trailing;
    EXPECT_EQ(flushed->speech_ms, 300u);
    EXPECT_FALSE(seg.has_open_segment());
    EXPECT_EQ(seg.pending_samples(), 0u);
    // The flush leaves no pre-roll either, so later audio cannot repeat samples already handed
    // over.
    EXPECT_EQ(seg.preroll_size(), 0u);
  }
}

TEST(Segmenter, BlockSizeDoesNotChangeTheSegments) {
  std::vector<float> signal;
  append_level(signal, kQuiet, 16000);
  append_level(signal, kSpeech, 24000);
  append_level(signal, kQuiet, 48000);
  append_level(signal, -30.0, 40000);
  append_level(signal, kQuiet, 48000);
  Segmenter whole;
  auto expected = run(whole, signal);
  // Guards against an empty comparison: both bursts must have been found in the reference run.
  ASSERT_EQ(expected.size(), 2u);

  Segmenter pieces;
  std::vector<Segment> got;
  // 333 is not a multiple or a divisor of the frame size, so most calls end in the middle of a
  // frame.
  for (size_t at = 0; at < signal.size(); at += 333)
    pieces.segment_frames(signal.data() + at, std::min<size_t>(333, signal.size() - at), got);
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].start, expected[i].start);
    EXPECT_EQ(got[i].speech_ms, expected[i].speech_ms);
    EXPECT_EQ(got[i].samples, expected[i].samples);
  }
}

}  // namespace
}  // namespace tovarin
