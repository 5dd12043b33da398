/*
 * Runs mic_thread on the test's own thread against a fake input host, so long retries and stalls
 * pass in virtual time. MicHarness hooks the clock's tick: there the test's script acts, the live
 * stream delivers sound and the session is stopped when the time is up. Afterwards the tests read
 * the start report, the status events and the times at which streams were built. The tests of the
 * sample callbacks and the channel picker need no harness and call those functions directly.
 */
#include "capture/mic_capture.h"

#include <gtest/gtest.h>

#include "capture/input_callbacks.h"
#include "capture_fakes.h"

namespace tovarin {
namespace {

using namespace std::chrono_literals;
using test::FakeInputHost;
using fakes::FakeClock;

struct MicHarness {
  // Declared first, because the session and `begin` are initialised from its time. `begin` is the
  // zero of all times the tests compare.
  FakeClock clock{std::chrono::steady_clock::now()};
  FakeInputHost host;
  std::shared_ptr<fakes::EventLog> events = std::make_shared<fakes::EventLog>();
  std::shared_ptr<RecordingSession> session = test::make_session(events, clock.now());
  Receiver<MicStartReport> report;
  bool delivering = true;             // the live stream delivers a block every tick
  Instant begin = clock.now();

  // Host and device keep the address of this harness's clock, so a harness must not be copied or
  // moved.
  MicHarness() {
    host.clock = &clock;
    host.device->clock = &clock;
  }

  // Runs the thread for `seconds` of virtual time; `script` acts at each tick.
  void run(double seconds, std::function<void(double)> script = {}) {
    // The receiver moves into a member so that the report can still be read after mic_thread has
    // returned; one slot is enough for the single report of the first attempt.
    auto [sender, receiver] = make_channel<MicStartReport>(1);
    report = std::move(receiver);
    // The tick is what ends the run: without it `running` would stay true and mic_thread would not
    // return. The script acts before the delivery, so a change it makes to `delivering` or to the
    // device counts in the same tick.
    clock.on_tick = [&, seconds, script](Instant) {
      const double t = clock.seconds_since(begin);
      if (script) script(t);
      // Looked up anew at each tick, because a script may swap the device, and a device has no
      // stream before it is opened.
      test::FakeStream* live = host.device ? host.device->stream.load() : nullptr;
      if (delivering && live) live->deliver(std::vector<float>(480, 0.1f));
      if (t >= seconds) session->running = false;
    };
    mic_thread(*session, std::move(sender), host, clock);
  }
  std::vector<std::string> statuses() {
    std::vector<std::string> out;
    // Each status becomes "state|device|message"; a failure before any device was in use has an
    // empty middle, as in "error||No microphone found."
    for (auto& e : events->named("mic-status")) {
      out.push_back(e["state"].get<std::string>() + "|" + e["device"].get<std::string>() + "|" +
                    e["message"].get<std::string>());
    }
    return out;
  }
  std::vector<double> seconds(const std::vector<Instant>& instants) {
    std::vector<double> out;
    // Rounded to tenths of a second, so that the times can be compared exactly with the literals
    // in the tests.
    for (Instant at : instants) out.push_back(std::round(std::chrono::duration<double>(at - begin).count() * 10) / 10);
    return out;
  }
  // Reads the device the host has now: it must not be null, and after a swap the streams of the
  // earlier device are not included.
  std::vector<double> stream_starts() { return seconds(host.device->builds); }
};

// The cases follow the steps of opening in order: find the device, read its name and config, check
// format and rate, build, play. An unreadable name is the exception among them: the device still
// opens, under the name "Microphone".
TEST(MicCapture, FirstAttemptIsReportedWithTheDeviceOrTheError) {
  const struct {
    const char* name;
    std::function<void(FakeInputHost&)> setup;
    bool ok;
    std::string text;
  } cases[] = {
      {"opens", [](FakeInputHost&) {}, true, "Desk Mic"},
      {"no device", [](FakeInputHost& h) { h.device = nullptr; }, false, "No microphone found."},
      {"unreadable name", [](FakeInputHost& h) { h.device->name = std::unexpected(std::string("x")); }, true,
       "Microphone"},
      {"no config", [](FakeInputHost& h) { h.device->config = std::unexpected(std::string("device busy")); }, false,
       "Desk Mic is not available: device busy"},
      {"format", [](FakeInputHost& h) { h.device->config = StreamConfig{48000, 2, SampleFormat::U8}; }, false,
       "Desk Mic uses an unsupported sample format (U8)."},
      {"rate", [](FakeInputHost& h) { h.device->config = StreamConfig{500, 1, SampleFormat::F32}; }, false,
       "Desk Mic is not available: unsupported sample rate 500 Hz"},
      {"build", [](FakeInputHost& h) { h.device->build_error = "no such source"; }, false,
       "Could not open Desk Mic: no such source"},
      {"play", [](FakeInputHost& h) { h.device->play_error = "suspended"; }, false,
       "Could not start Desk Mic: suspended"},
  };
  for (const auto& c : cases) {
    MicHarness h;
    c.setup(h.host);
    h.run(0.5);
    auto report = h.report.try_recv();
    ASSERT_TRUE(report.has_value()) << c.name;
    EXPECT_EQ(report->ok, c.ok) << c.name;
    EXPECT_EQ(report->text, c.text) << c.name;
    if (c.ok) {
      EXPECT_EQ(h.session->device_name(), c.text);
      EXPECT_NE(h.session->feed(AudioSource::microphone), nullptr) << "a stop leaves the feed slot as it was";
    } else {
      // Nobody waited for the report: the failure is the page's news too.
      EXPECT_EQ(h.statuses(), std::vector<std::string>{"error||" + c.text}) << c.name;
    }
  }
}

TEST(MicCapture, OpenFailuresRetryAfterTwoTwoThenFiveSeconds) {
  MicHarness h;
  h.host.device = nullptr;
  h.run(20.0);
  // The gaps are 2, 2, 5, 5 and 5 s, so the last wait repeats. The next lookup would come at 24 s,
  // after the end of the run.
  EXPECT_EQ(h.seconds(h.host.lookups), (std::vector<double>{0.0, 2.0, 4.0, 9.0, 14.0, 19.0}));
  EXPECT_EQ(h.statuses(), std::vector<std::string>{"error||No microphone found."});  // once per distinct text
}

TEST(MicCapture, AStreamThatNeverDeliversIsRestartedWithGrowingWaits) {
  MicHarness h;
  h.delivering = false;
  // The next start would come after 53 s (33.3 plus 10 s of listening and a 10 s wait), so 45 s
  // leaves exactly four.
  h.run(45.0);
  // 6 s for the first stream, then 10 s each, with waits of 0, 2, 5 and 10 s.
  EXPECT_EQ(h.stream_starts(), (std::vector<double>{0.0, 6.1, 18.2, 33.3}));
  // The stall happens more than once, but the same text is sent to the page only once.
  EXPECT_EQ(h.statuses(), std::vector<std::string>{"error|Desk Mic|No sound is arriving from Desk Mic."});
}

TEST(MicCapture, AStreamThatStopsIsRestartedAtOnceAndAnnouncedWhenItFlowsAgain) {
  MicHarness h;
  // Delivery stays off until 3.5 s, while the second stream already opens at about 3 s. The
  // restart is therefore announced when blocks arrive again, not when the stream is opened.
  h.run(8.0, [&](double t) { h.delivering = t < 1.0 || t > 3.5; });
  ASSERT_GE(h.stream_starts().size(), 2u);
  EXPECT_NEAR(h.stream_starts()[1], 3.0, 0.05);  // just over 2 s after the last block (0.9 s), no wait
  EXPECT_EQ(h.statuses(), std::vector<std::string>{"switched|Desk Mic|Microphone restarted."});
}

TEST(MicCapture, StreamErrorsRestartAndOnlyTheFirstIsKept) {
  MicHarness h;
  // Keeps the script from failing the replacement stream as well, which would cause further
  // restarts.
  bool failed = false;
  h.run(3.0, [&](double t) {
    if (t >= 1.0 && !failed && h.host.device->stream.load()) {
      failed = true;
      h.host.device->stream.load()->fail(false, "boom");
      h.host.device->stream.load()->fail(true, "gone too");  // the slot is full: dropped
    }
  });
  EXPECT_EQ(h.statuses(), (std::vector<std::string>{
                              "error|Desk Mic|Microphone error: A backend-specific error has occurred: boom",
                              "switched|Desk Mic|Microphone restarted.",
                          }));
  EXPECT_EQ(h.stream_starts().size(), 2u);
}

TEST(MicCapture, ANewDefaultDeviceIsFollowed) {
  MicHarness h;
  h.run(6.0, [&](double t) {
    // The name doubles as the once-only guard: after the swap it reads "Headset" and the condition
    // no longer holds.
    if (t >= 1.0 && h.host.device->name == std::expected<std::string, std::string>(std::string("Desk Mic"))) {
      auto headset = std::make_shared<test::FakeDevice>();
      headset->name = std::string("Headset");
      h.host.device = headset;
    }
  });
  EXPECT_EQ(h.statuses(), std::vector<std::string>{"switched|Headset|Now using Headset."});
  EXPECT_EQ(h.session->device_name(), "Headset");
}

TEST(InputCallbacks, ConvertFormatsAndFollowTheLoudestChannel) {
  FakeClock clock{std::chrono::steady_clock::now()};
  auto feed = AudioFeed::create(clock.now(), 16000, 1.0);
  InputCallbackContext context{&clock, 1, feed, {}};
  // Unsigned samples have their zero at 32768, so 0 becomes -1 and 65535 becomes 32767/32768. For
  // the signed types the lowest value gives exactly -1, and 1 << 30 is half of the 32-bit range,
  // 0.5.
  const uint16_t u16[] = {32768, 0, 65535};
  input_callback_u16(&context, u16, 3);
  const int16_t i16[] = {-32768, 16384};
  input_callback_i16(&context, i16, 2);
  const int32_t i32[] = {INT32_MIN, 1 << 30};
  input_callback_i32(&context, i32, 2);
  std::vector<float> out;
  feed->take_available(out);
  EXPECT_EQ(out, (std::vector<float>{0.0f, -1.0f, 32767.0f / 32768.0f, -1.0f, 0.5f, -1.0f, 0.5f}));

  // Two channels, the left one silent: the right takes over; later a left
  // channel only slightly louder does not take it back.
  context.channels = 2;
  std::vector<float> block;
  for (int i = 0; i < 100; ++i) block.insert(block.end(), {0.0f, 0.5f});
  input_callback_f32(&context, block.data(), block.size());
  EXPECT_EQ(context.picker.current, 1u);
  block.clear();
  // 0.55 is only 1.1 times 0.5. Twenty blocks give the smoothed levels time to settle, so the
  // right channel is kept by the margin and not by a slow average.
  for (int i = 0; i < 100; ++i) block.insert(block.end(), {0.55f, 0.5f});
  for (int i = 0; i < 20; ++i) input_callback_f32(&context, block.data(), block.size());
  EXPECT_EQ(context.picker.current, 1u);
  out.clear();
  feed->take_available(out);
  // 0.5 is the right channel's own sample; a mix of both or the left channel would give another
  // value.
  EXPECT_EQ(out.back(), 0.5f);
}

TEST(ChannelPicker, SmoothsLevelsAndKeepsTheCurrentChannelOnTies) {
  ChannelPicker picker;
  const float equal[] = {1.0f, 1.0f, 1.0f};
  EXPECT_EQ(pick_loudest_channel(picker, equal, 3), 0u);
  const float bad[] = {NAN, -1.0f, 0.1f};
  // Bad levels count as 0; channel 2 (0.73 smoothed) is louder but not 1.5 times channel 0 (0.7).
  EXPECT_EQ(pick_loudest_channel(picker, bad, 3), 0u);
  const float louder[] = {0.0f, 0.0f, 4.0f};
  // Channel 2 must pass the margin within three blocks, as the other two are silent.
  for (int i = 0; i < 3; ++i) pick_loudest_channel(picker, louder, 3);
  EXPECT_EQ(picker.current, 2u);
  const float one[] = {5.0f};
  // The picker still stood on channel 2. With a single channel the answer must be 0, or the caller
  // would read past the frame.
  EXPECT_EQ(pick_loudest_channel(picker, one, 1), 0u);
}

}  // namespace
}  // namespace tovarin
