#include "recorder/processing_loop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "audio/signals.h"
#include "fakes/fake_clock.h"
#include "fakes.h"
#include "util/log.h"

namespace tovarin {
namespace {

using test::append_level;
using test::FakeCaptions;
using test::FakeHandoff;

constexpr double kQuiet = -60.0;
constexpr double kSpeech = -20.0;
constexpr size_t kFrame = 480;

std::vector<float> level(double db, size_t n) {
  std::vector<float> out;
  append_level(out, db, n);
  return out;
}

// A recording with a 16 kHz feed (so the segmenter sees exactly what is
// written) whose first callback is at 1000 ms on the session clock.
struct Rig {
  explicit Rig(AudioSource source = AudioSource::microphone, double feed_seconds = 20.0) {
    RecordingSession::Init init;
    init.app = events->sink();
    init.meeting_id = "0b7c6a4e-1f2d-4c3b-9a8e-7d6c5b4a3f21";
    init.handoff = handoff;
    init.captions = captions;
    init.clock_origin = origin;
    session = std::make_shared<RecordingSession>(std::move(init));
    feed = AudioFeed::create(origin, 16000, feed_seconds);
    feed->stamp_callback_at(origin + std::chrono::milliseconds(1000));
    session->set_feed(source, feed);
    state = std::make_unique<DspState>(source, captions, origin);
    dsp_check_feed(*state, *session, origin);
  }
  void write(const std::vector<float>& x) { feed->write_channel(x.data(), x.size(), 1, 0); }
  void step() { dsp_feed_step(*state, *session, origin + std::chrono::seconds(1)); }
  // Writes in pieces that fit the ring, stepping after each.
  void push(const std::vector<float>& x) {
    for (size_t at = 0; at < x.size(); at += 8000) {
      feed->write_channel(x.data() + at, std::min<size_t>(8000, x.size() - at), 1, 0);
      step();
    }
  }
  void flush() { flush_segmenter(*state, *session, origin + std::chrono::seconds(1)); }

  Instant origin = std::chrono::steady_clock::now();
  std::shared_ptr<fakes::EventLog> events = std::make_shared<fakes::EventLog>();
  std::shared_ptr<FakeHandoff> handoff = std::make_shared<FakeHandoff>();
  std::shared_ptr<FakeCaptions> captions = std::make_shared<FakeCaptions>();
  std::shared_ptr<RecordingSession> session;
  std::shared_ptr<AudioFeed> feed;
  std::unique_ptr<DspState> state;
};

TEST(SegmentHandoff, SpeechBecomesAQueuedLineWithItsWav) {
  Rig rig;
  rig.push(level(kQuiet, 48000));
  rig.push(level(kSpeech, 16000));
  rig.push(level(kQuiet, 48000));
  ASSERT_EQ(rig.handoff->lines.size(), 1u);
  const SegmentRecord& line = rig.handoff->lines[0];
  EXPECT_EQ(line.seq, 1u);
  EXPECT_EQ(line.source, SegmentSource::Mic);
  EXPECT_EQ(line.status, SegmentStatus::Queued);
  EXPECT_EQ(line.start_ms, 1000u + (48000 - 4800) / 16);  // first callback + pre-roll start
  EXPECT_EQ(line.end_ms, line.start_ms + 1620);
  EXPECT_EQ(line.speech_ms, 1020u);
  ASSERT_EQ(rig.handoff->wavs.size(), 1u);
  EXPECT_EQ(rig.handoff->wavs[0].size(), 44u + 2 * 1620 * 16);
  EXPECT_EQ(rig.session->next_seq.load(), 1u);
}

TEST(SegmentHandoff, UnderThreeHundredMillisecondsOfSpeechIsOnlyJournaledSilent) {
  struct Case {
    size_t speech_frames;
    SegmentStatus status;
    size_t wavs;
  } cases[] = {{9, SegmentStatus::Silent, 0}, {10, SegmentStatus::Queued, 1}};
  for (const auto& c : cases) {
    Rig rig;
    rig.push(level(kQuiet, 100 * kFrame));
    rig.push(level(kSpeech, c.speech_frames * kFrame));
    rig.push(level(kQuiet, 48000));
    ASSERT_EQ(rig.handoff->lines.size(), 1u) << c.speech_frames;
    EXPECT_EQ(rig.handoff->lines[0].status, c.status);
    EXPECT_EQ(rig.handoff->lines[0].speech_ms, c.speech_frames * 30);
    EXPECT_EQ(rig.handoff->lines[0].seq, 1u);  // a silent segment still uses up its seq
    EXPECT_EQ(rig.handoff->wavs.size(), c.wavs);
  }
}

TEST(SegmentHandoff, SourcesAndSharedSequenceNumbers) {
  Rig rig;
  DspState system(AudioSource::system, nullptr, rig.origin);
  auto system_feed = AudioFeed::create(rig.origin, 16000, 20);
  system_feed->stamp_callback_at(rig.origin + std::chrono::milliseconds(1500));
  rig.session->set_feed(AudioSource::system, system_feed);
  dsp_check_feed(system, *rig.session, rig.origin);

  auto speak = [&](AudioFeed& feed, DspState& state) {
    for (const auto& part : {level(kQuiet, 33 * kFrame), level(kSpeech, 16000)}) {
      feed.write_channel(part.data(), part.size(), 1, 0);
      dsp_feed_step(state, *rig.session, rig.origin);
    }
    flush_segmenter(state, *rig.session, rig.origin);
  };
  speak(*rig.feed, *rig.state);  // mic alone
  EXPECT_FALSE(rig.session->had_system_audio);
  speak(*system_feed, system);
  EXPECT_TRUE(rig.session->had_system_audio);
  rig.session->system_audio_on = true;
  speak(*rig.feed, *rig.state);

  auto lines = rig.handoff->lines;
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].source, SegmentSource::Mic);
  EXPECT_EQ(lines[1].source, SegmentSource::Others);
  EXPECT_EQ(lines[2].source, SegmentSource::You);
  EXPECT_EQ(lines[0].seq, 1u);
  EXPECT_EQ(lines[1].seq, 2u);
  EXPECT_EQ(lines[2].seq, 3u);
  EXPECT_EQ(lines[1].start_ms, 1500u + (33 * kFrame - 4800) / 16);  // on the system feed's own clock base
}

// Samples lost in the ring: up to 2 s become silence; beyond that the open
// segment is cut and the clock jumps, so the audio after the loss keeps its
// true place. The pre-loss audio ends 464 samples into a frame, which the
// cut discards; it still counts as time.
TEST(GapAccounting, LaterSegmentsKeepTheirTruePlace) {
  struct Case {
    size_t lost;
    size_t quiet_after;  // puts the next speech on a frame boundary
    bool cut;
  } cases[] = {{24000, 31696, false}, {80000, 31840, true}};
  for (const auto& c : cases) {
    Rig rig(AudioSource::microphone, 1.0);  // a 16000-sample ring
    rig.push(level(kQuiet, 48000));
    rig.push(level(kSpeech, 16144));
    rig.write(level(kQuiet, 16000));  // fills the ring
    rig.write(std::vector<float>(c.lost, 0.5f));  // all dropped
    EXPECT_EQ(rig.feed->dropped(), c.lost);
    rig.step();
    if (c.cut) {
      ASSERT_EQ(rig.handoff->lines.size(), 1u);  // closed by the cut, before the fill
      EXPECT_LE(rig.handoff->lines[0].end_ms, 1000u + 80144 / 16);
    }
    rig.push(level(kQuiet, c.quiet_after));
    rig.push(level(kSpeech, 16000));
    rig.push(level(kQuiet, 48000));
    ASSERT_EQ(rig.handoff->lines.size(), 2u) << c.lost;
    const uint64_t onset_ms = (80144 + c.lost + c.quiet_after) / 16;
    EXPECT_EQ(rig.handoff->lines[1].start_ms, 1000 + onset_ms - 300) << c.lost;
    EXPECT_EQ(rig.handoff->lines[0].start_ms, 1000u + (48000 - 4800) / 16);
  }
}

TEST(Captions, EachStepIsSentWithItsSpeechFlagAndAFullChannelDropsIt) {
  Rig rig;
  rig.push(level(kQuiet, 8000));
  rig.push(level(kSpeech, 8000));
  {
    std::lock_guard lock(rig.captions->mutex);
    ASSERT_EQ(rig.captions->blocks.size(), 2u);
    EXPECT_EQ(rig.captions->blocks[0].samples.size(), 8000u);
    EXPECT_FALSE(rig.captions->blocks[0].speech);
    EXPECT_TRUE(rig.captions->blocks[1].speech);
    EXPECT_EQ(rig.captions->blocks[1].source, 0);
    rig.captions->full = true;
  }
  rig.push(level(kQuiet, 48000));
  EXPECT_EQ(rig.captions->blocks.size(), 2u);
  EXPECT_EQ(rig.handoff->lines.size(), 1u);  // the hand-off goes on without captions

  // Silence that stands in for dropped samples is not sent to captions.
  Rig gap(AudioSource::microphone, 0.5);
  gap.write(level(kQuiet, 8000));
  gap.write(level(kQuiet, 4000));  // dropped
  gap.step();
  ASSERT_EQ(gap.captions->blocks.size(), 1u);
  EXPECT_EQ(gap.captions->blocks[0].samples.size(), 8000u);
}

TEST(MicStatus, ThreeSecondsOfDigitalSilenceAndItsEnd) {
  Rig rig;
  rig.session->set_device_name("USB Mic");
  // Not started yet: nothing is sent and nothing is remembered as sent.
  rig.push(std::vector<float>(48000, 0.0f));
  dsp_silence_check(*rig.state, *rig.session);
  EXPECT_TRUE(rig.events->named("mic-status").empty());

  rig.session->started = true;
  dsp_silence_check(*rig.state, *rig.session);
  dsp_silence_check(*rig.state, *rig.session);
  rig.push(std::vector<float>{-0.0f, 0.0f});
  dsp_silence_check(*rig.state, *rig.session);
  rig.push(std::vector<float>{0.0f, 1e-4f});
  dsp_silence_check(*rig.state, *rig.session);
  auto sent = rig.events->named("mic-status");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].dump(),
            R"({"state":"silent","device":"USB Mic","message":"Tovarin is getting silence from your microphone."})");
  EXPECT_EQ(sent[1].dump(), R"({"state":"ok","device":"USB Mic","message":""})");

  // 2999 ms of zeros is not yet silence.
  Rig short_run;
  short_run.session->started = true;
  short_run.push(std::vector<float>(47984, 0.0f));
  dsp_silence_check(*short_run.state, *short_run.session);
  EXPECT_TRUE(short_run.events->named("mic-status").empty());
}

TEST(RecLevel, PeaksBecomeMeterLevelsAtMostEvery166Ms) {
  struct Case {
    float peak, level;
  } cases[] = {{1.0f, 1.0f},   {2.0f, 1.0f}, {0.001f, 0.0f}, {0.0001f, 0.0f}, {0.0f, 0.0f},
               {-0.5f, 0.0f}, {NAN, 0.0f},  {INFINITY, 0.0f}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(level_from_peak(c.peak), c.level) << c.peak;
  EXPECT_NEAR(level_from_peak(0.01f), 1.0f / 3.0f, 1e-6);

  Rig rig;
  const auto t0 = rig.origin;
  atomic_peak_max(rig.session->mic_peak, 1.0f);
  dsp_level_report(*rig.state, *rig.session, t0 + std::chrono::milliseconds(166));  // not started: swallowed
  EXPECT_TRUE(rig.events->named("rec-level").empty());
  EXPECT_EQ(rig.session->mic_peak.load(), std::bit_cast<uint32_t>(1.0f));  // peaks kept until a report

  rig.session->started = true;
  dsp_level_report(*rig.state, *rig.session, t0 + std::chrono::milliseconds(300));  // 134 ms later: too soon
  dsp_level_report(*rig.state, *rig.session, t0 + std::chrono::milliseconds(332));
  rig.session->system_audio_on = true;
  atomic_peak_max(rig.session->mic_peak, 0.001f);
  atomic_peak_max(rig.session->others_peak, 0.01f);
  dsp_level_report(*rig.state, *rig.session, t0 + std::chrono::milliseconds(500));
  auto sent = rig.events->named("rec-level");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].dump(), R"({"mic":1.0,"others":null})");
  EXPECT_EQ(sent[1]["mic"], 0.0);
  EXPECT_NEAR(sent[1]["others"].get<double>(), 1.0 / 3.0, 1e-6);
  EXPECT_EQ(rig.session->mic_peak.load(), 0u);
}

// The thread body: follows a replaced feed (flushing the old one, timing the
// new one from its own first callback) and closes the open segment on stop.
TEST(DspLoop, FollowsFeedChangesAndFlushesOnStop) {
  Rig rig;
  rig.session->set_feed(AudioSource::microphone, nullptr);
  // The test holds the clock: the loop reads what the test wrote only while
  // the test lets time run.
  fakes::FakeClock clock{rig.origin};
  auto held = clock.hold();
  std::thread loop(clock.adopt([&] { dsp_loop(*rig.session, AudioSource::microphone, clock); }));

  auto drain = [&](AudioFeed& feed) {
    EXPECT_TRUE(clock.run_until([&] { return feed.read_index() >= feed.write_index(); }, std::chrono::seconds(10)));
  };
  auto a = AudioFeed::create(rig.origin, 16000, 20);
  a->stamp_callback_at(rig.origin + std::chrono::milliseconds(200));
  rig.session->set_feed(AudioSource::microphone, a);
  for (const auto& part : {level(kQuiet, 33 * kFrame), level(kSpeech, 33 * kFrame)}) a->write_channel(part.data(), part.size(), 1, 0);
  drain(*a);

  auto b = AudioFeed::create(rig.origin, 16000, 20);
  b->stamp_callback_at(rig.origin + std::chrono::milliseconds(20000));
  rig.session->set_feed(AudioSource::microphone, b);
  for (const auto& part : {level(kQuiet, 33 * kFrame), level(kSpeech, 34 * kFrame), level(kQuiet, 33 * kFrame)})
    b->write_channel(part.data(), part.size(), 1, 0);
  drain(*b);
  rig.session->running = false;
  held.release();
  loop.join();

  auto lines = rig.handoff->lines;
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].start_ms, 200u + (33 * kFrame - 4800) / 16);
  EXPECT_EQ(lines[0].end_ms, lines[0].start_ms + 300 + 990);  // pre-roll + speech, flushed at the switch
  EXPECT_EQ(lines[1].start_ms, 20000u + (33 * kFrame - 4800) / 16);
  EXPECT_EQ(lines[1].end_ms, lines[1].start_ms + 300 + 1020 + 300);  // pause trimmed to 300 ms
  EXPECT_EQ(lines[1].seq, 2u);
}

}  // namespace
}  // namespace tovarin
