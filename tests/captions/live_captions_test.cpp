#include "captions/live_captions.h"

#include <gtest/gtest.h>

#include "captions_fakes.h"

namespace tovarin {
namespace {

using namespace std::chrono_literals;
using fakes::EventLog;
using testing::FakeClock;
using testing::ScriptedHost;

constexpr size_t kBlock = 320;  // 20 ms at 16 kHz

// One recording served pass by pass on virtual time.
struct Harness {
  FakeClock clock;
  std::shared_ptr<ScriptedHost> host = std::make_shared<ScriptedHost>();
  CaptionsEngine engine{host, clock};
  std::shared_ptr<EventLog> log = std::make_shared<EventLog>();
  std::shared_ptr<CaptionsContext> context;
  std::shared_ptr<ChannelCaptionsHookup> hookup;
  std::unique_ptr<RecordingCaptions> recording;

  Harness() { open(); }

  void open() {
    auto [blocks, receiver] = make_channel<CaptionsBlock>(1000);
    context = std::make_shared<CaptionsContext>();
    context->app = log->sink();
    context->meeting_id = "m";
    context->pause = engine.pause();
    context->clock = &clock;
    auto active = std::make_shared<std::atomic<bool>>(true);
    recording = std::make_unique<RecordingCaptions>(CaptionsSession{std::move(receiver), context, active}, engine);
    hookup = std::make_shared<ChannelCaptionsHookup>(std::move(blocks), active, context->state_slot);
  }

  void send(uint8_t source, float value, bool speech, size_t count = kBlock) {
    hookup->try_send(CaptionsBlock{std::vector<float>(count, value), source, speech});
  }
  // One 20 ms step: the microphone's block, a pass, then the pass interval.
  bool step(bool speech, float value = 0.1f) {
    send(0, value, speech);
    return run_pass();
  }
  bool run_pass() {
    const bool more = recording->pass();
    clock.advance(20ms);
    return more;
  }
  std::vector<std::string> states() {
    std::vector<std::string> out;
    for (auto& [name, payload] : log->take("live-captions")) out.push_back(payload["state"]);
    return out;
  }
  testing::ScriptedTask& task(size_t i) { return *host->tasks.at(i); }
};

TEST(LiveCaptions, SpeechStartsATaskFedWithThePrerollFirst) {
  Harness h;
  for (int i = 0; i < 30; ++i) h.step(false);  // 600 ms of quiet
  EXPECT_TRUE(h.host->tasks.empty());
  h.step(true);
  ASSERT_EQ(h.host->tasks.size(), 1u);
  // 300 ms before the speech block, and the block itself.
  ASSERT_EQ(h.task(0).buffers.size(), 1u);
  EXPECT_EQ(h.task(0).buffers[0].size(), 4800u + kBlock);
  EXPECT_EQ(h.task(0).buffers[0][0], static_cast<int16_t>(0.1f * 32767));
  EXPECT_EQ(h.states(), std::vector<std::string>{"on"});
  h.step(true);
  EXPECT_EQ(h.task(0).buffers.size(), 2u);  // streaming: each pass appends what was mixed
}

TEST(LiveCaptions, MixingKeepsSourcesInStepAndDropsAQuietSource) {
  Harness h;
  h.send(1, 0.9f, true, 160);  // system audio: half a block
  h.step(true, 0.9f);           // microphone: a whole block
  ASSERT_EQ(h.host->tasks.size(), 1u);
  // Only what both sources have is mixed; two loud samples clamp, never wrap.
  EXPECT_EQ(h.task(0).buffers[0], std::vector<int16_t>(160, 32767));

  // System audio goes quiet: the microphone waits while it is still recent,
  // then its whole backlog goes out alone.
  for (int i = 1; i <= 7; ++i) h.step(true, -0.5f);
  EXPECT_EQ(h.task(0).buffers.size(), 1u);
  h.step(true, -0.5f);
  ASSERT_EQ(h.task(0).buffers.size(), 2u);
  EXPECT_EQ(h.task(0).buffers[1].size(), 160u + 8 * kBlock);
  EXPECT_EQ(h.task(0).buffers[1].back(), static_cast<int16_t>(-0.5f * 32767));
}

TEST(LiveCaptions, TwoSecondsOfSilenceEndTheUtteranceAndTheNextSpeechStartsAnother) {
  Harness h;
  h.step(true);
  for (int i = 0; i < 100; ++i) h.step(false);
  EXPECT_FALSE(h.task(0).ended);
  h.step(false);  // silence now 2 s old
  EXPECT_TRUE(h.task(0).ended);
  h.task(0).result("first words", true);
  h.step(false);
  h.step(true);
  ASSERT_EQ(h.host->tasks.size(), 2u);
  h.task(1).result("second");
  const auto events = h.log->take("transcript-live");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].payload["utterance"], 1);
  EXPECT_EQ(events[1].payload["utterance"], 2);
  EXPECT_EQ(to_compact_text(events[1].payload),
            R"({"meeting_id":"m","utterance":2,"text":"second","final":false})");
}

TEST(LiveCaptions, FiftySecondsOfSpeechEndTheRequestAndAnUnansweredTaskIsGivenUp) {
  Harness h;
  h.step(true);
  size_t passes = 1;
  while (!h.task(0).ended) {
    h.step(true);
    ++passes;
  }
  EXPECT_GE(h.task(0).samples, 800000u);
  EXPECT_LT(h.task(0).samples, 800000u + 2 * kBlock);
  EXPECT_EQ(passes, 800000u / kBlock);
  h.task(0).result("long talk");
  // No final result within 4 s: its text is sent as final and the next task starts.
  for (int i = 0; i < 199; ++i) h.step(true);
  EXPECT_EQ(h.host->tasks.size(), 1u);
  h.step(true);
  EXPECT_TRUE(h.task(0).cancelled);
  ASSERT_EQ(h.host->tasks.size(), 2u);
  // What arrived while the first task was ending feeds the next one first.
  EXPECT_EQ(h.task(1).buffers[0].size(), 200 * kBlock);
  const auto events = h.log->take("transcript-live");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].payload["text"], "long talk");
  EXPECT_EQ(events[1].payload["final"], true);
}

TEST(LiveCaptions, TheStartLimitPausesUntilAnOldStartAgesOut) {
  Harness h;
  for (int i = 0; i < 600; ++i) h.engine.task_starts.push_back(h.clock.now() - 3598s);
  for (int i = 0; i < 60; ++i) h.step(true);
  EXPECT_TRUE(h.host->tasks.empty());
  EXPECT_EQ(h.states(), std::vector<std::string>{"paused"});  // sent once, on the change
  h.clock.advance(1s);  // the starts are now an hour old
  h.step(true);
  EXPECT_EQ(h.host->tasks.size(), 1u);
  EXPECT_EQ(h.states(), std::vector<std::string>{"on"});
}

TEST(LiveCaptions, AMissingRecognizerIsReportedOnce) {
  Harness h;
  h.host->make_recognizer = false;
  for (int i = 0; i < 200; ++i) h.step(true);
  EXPECT_EQ(h.states(), std::vector<std::string>{"unavailable"});
  ASSERT_TRUE(h.hookup->state().has_value());
  EXPECT_EQ(h.hookup->state()->message, kCaptionsUnavailableMessage);
  EXPECT_EQ(h.host->locales, (std::vector<std::string>{"(user)", "en-US"}));  // made once, with the fallback
}

TEST(LiveCaptions, ErrorPauseHoldsStartsBack) {
  Harness h;
  {
    std::lock_guard lock(h.engine.pause()->mutex);
    h.engine.pause()->paused_until = h.clock.now() + 30s;
  }
  for (int i = 0; i < 1000; ++i) h.step(i % 100 == 0);
  EXPECT_TRUE(h.host->tasks.empty());
  h.clock.advance(10s);
  h.step(true);
  EXPECT_EQ(h.host->tasks.size(), 1u);
}

TEST(LiveCaptions, StoppingSendsTheLastTextOnceAndNothingAfter) {
  for (bool recogniser_first : {false, true}) {
    Harness h;
    h.step(true);
    h.task(0).result("almost done");
    if (recogniser_first) h.task(0).result("almost done here", true);
    h.hookup->deactivate();
    EXPECT_FALSE(h.run_pass());
    h.task(0).result("late", true);
    const auto events = h.log->take("transcript-live");
    ASSERT_EQ(events.size(), 2u) << recogniser_first;
    EXPECT_EQ(events[1].payload["final"], true);
    EXPECT_EQ(events[1].payload["text"], recogniser_first ? "almost done here" : "almost done");
    EXPECT_TRUE(h.context->closed);
  }
}

TEST(LiveCaptions, ADroppedRecorderEndClosesTheRecording) {
  Harness h;
  h.step(false);
  h.hookup->close();
  EXPECT_FALSE(h.run_pass());
  emit_live_captions(*h.context, "on", "");
  EXPECT_TRUE(h.log->take().empty());
}

}  // namespace
}  // namespace tovarin
