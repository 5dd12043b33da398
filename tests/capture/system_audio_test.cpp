#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <regex>

#include "capture/capture_commands.h"
#include "tovarin_settings.h"
#include "capture/system_audio_supervisor.h"
#include "capture_fakes.h"

namespace tovarin {
namespace {

using namespace std::chrono_literals;
using test::FakeSystemAudio;
using fakes::FakeClock;

// Runs tap attempts on the calling thread, so virtual time stays in step.
ThreadSpawner inline_spawner() {
  return [](const std::string& name, std::function<void()> body) {
    body();
    return NamedThread::spawn(name, kThreadStackBytes, [] {});
  };
}

struct SupervisorHarness {
  FakeClock clock{std::chrono::steady_clock::now()};
  FakeSystemAudio host;
  std::shared_ptr<fakes::EventLog> events = std::make_shared<fakes::EventLog>();
  std::shared_ptr<RecordingSession> session = test::make_session(events, clock.now(), true);
  Instant begin = clock.now();
  bool flowing = true;  // the running tap calls back every tick
  float level = 0.1f;   // what it delivers

  void run(double seconds, std::function<void(double)> script = {}, ThreadSpawner spawn = inline_spawner()) {
    clock.on_tick = [&, seconds, script](Instant now) {
      const double t = clock.seconds_since(begin);
      if (script) script(t);
      if (flowing && host.current != nullptr && session->system_audio_on) {
        auto& feed = host.current->setup.feed;
        feed->stamp_callback_at(now);
        const float block[4] = {level, level, level, level};
        feed->write_channel(block, 4, 1, 0);
      }
      if (t >= seconds) session->running = false;
    };
    supervise_system_audio(*session, host, clock, std::move(spawn));
  }
  std::vector<std::string> states() {
    std::vector<std::string> out;
    for (auto& e : events->named("system-audio-status")) out.push_back(e["state"]);
    return out;
  }
};

TEST(SystemAudioSupervisor, ARunningTapIsPublishedAndTornDownOnceAtTheEnd) {
  SupervisorHarness h;
  h.run(5.0);
  EXPECT_EQ(h.states(), std::vector<std::string>{"on"});
  const auto on = h.events->named("system-audio-status")[0];
  EXPECT_EQ(to_compact_text(on), R"({"state":"on","message":"Recording the other people in the meeting too."})");
  EXPECT_EQ(h.host.attempts, std::vector<bool>{false});
  EXPECT_EQ(h.host.teardowns, 1);
  EXPECT_FALSE(h.session->system_audio_on);
  EXPECT_EQ(h.session->feed(AudioSource::system), nullptr);
}

TEST(SystemAudioSupervisor, FailuresRetryQuietlyOnceThenReportAndBackOff) {
  SupervisorHarness h;
  h.host.failures = {"a", "b", "c", "d"};
  std::vector<std::pair<double, bool>> attempts;
  h.run(200.0);
  // a: quiet retry; b: reported, 60 s; c, d: 120 s.
  EXPECT_EQ(h.host.attempts, (std::vector<bool>{false, true, false, true, false}));
  EXPECT_EQ(h.states(), (std::vector<std::string>{"failed", "on"}));
  EXPECT_EQ(h.events->named("system-audio-status")[0]["message"],
            "Other people are not being recorded: b");
}

TEST(SystemAudioSupervisor, StallsRestartWithGrowingWaits) {
  SupervisorHarness h;
  std::vector<double> starts;
  size_t seen = 0;
  h.flowing = false;  // taps never call back
  h.run(70.0, [&](double t) {
    if (h.host.attempts.size() != seen) {
      seen = h.host.attempts.size();
      starts.push_back(t);
    }
  });
  // ~3 s without callbacks ends a run; then waits of 0, 2, 5, 10, 30 s.
  ASSERT_GE(starts.size(), 5u);
  const double gaps[] = {3.0, 5.0, 8.0, 13.0};
  for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(starts[i + 1] - starts[i], gaps[i], 0.3) << i;
  EXPECT_EQ(h.host.teardowns, static_cast<int>(h.host.attempts.size()));
}

// Silence is judged since the last sound: a tap that carried sound and then
// delivers only zeros while the user talks is rebuilt 20 s after its last
// sound, then reported; sound brings "on" back.
TEST(SystemAudioSupervisor, SilenceWhileTheUserTalksRebuildsThenWarns) {
  const struct {
    const char* name;
    double sound_until;  // the tap delivers sound before this and from 65 s, zeros between
    bool user_talks;
    double rebuilt_at;  // 0: never
    std::vector<std::string> states;
  } cases[] = {
      {"silent from the start", 0.0, true, 20.0, {"on", "silent", "on"}},
      {"silent after it carried sound", 10.0, true, 30.0, {"on", "silent", "on"}},
      {"silent while the user says nothing", 10.0, false, 0.0, {"on"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SupervisorHarness h;
    double rebuilt_at = 0.0;
    h.run(70.0, [&](double t) {
      if (c.user_talks) h.session->mic_speech_frames += 5;
      h.level = (t < c.sound_until || t >= 65.0) ? 0.2f : 0.0f;
      if (rebuilt_at == 0.0 && h.host.attempts.size() == 2) rebuilt_at = t;
    });
    if (c.rebuilt_at > 0.0) {
      EXPECT_EQ(h.host.attempts, (std::vector<bool>{false, true}));
      EXPECT_NEAR(rebuilt_at, c.rebuilt_at, 0.5);
    } else {
      EXPECT_EQ(h.host.attempts, std::vector<bool>{false});
    }
    EXPECT_EQ(h.states(), c.states);
  }
}

// A new output format, or the default output moving to another device: the
// capture is made again at once on what is now the default, with a new feed
// and without a word to the page (it was "on" and is "on" again).
TEST(SystemAudioSupervisor, AFormatChangeOrAMovedOutputRebuildsAtOnce) {
  const struct {
    const char* name;
    std::function<void(FakeSystemAudio&)> change;
    std::vector<double> rates;
    std::vector<int> outputs;
    double rebuilt_by;  // a move is seen on the next pass, a format on its 2 s check
  } cases[] = {
      {"format", [](FakeSystemAudio& host) { host.rate = 44100; }, {48000, 44100}, {0, 0}, 5.3},
      {"output", [](FakeSystemAudio& host) { host.output = 1; }, {48000, 48000}, {0, 1}, 3.3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SupervisorHarness h;
    std::vector<uint64_t> feeds;
    double rebuilt_at = 0.0;
    h.run(10.0, [&](double t) {
      if (t >= 3.0 && h.host.started_rates.size() == 1) c.change(h.host);
      if (auto feed = h.session->feed(AudioSource::system); feed && (feeds.empty() || feeds.back() != feed->id()))
        feeds.push_back(feed->id());
      if (rebuilt_at == 0.0 && h.host.attempts.size() == 2) rebuilt_at = t;
    });
    EXPECT_EQ(h.host.started_rates, c.rates);
    EXPECT_EQ(h.host.started_outputs, c.outputs);
    EXPECT_EQ(feeds.size(), 2u);
    EXPECT_EQ(h.states(), std::vector<std::string>{"on"});
    EXPECT_EQ(h.host.teardowns, 2);
    EXPECT_GT(rebuilt_at, 3.0);
    EXPECT_LE(rebuilt_at, c.rebuilt_by);
  }
}

TEST(SystemAudioSupervisor, AnAttemptWithoutAThreadEndsTheSupervisor) {
  SupervisorHarness h;
  h.run(5.0, {}, [](const std::string&, std::function<void()>) -> std::expected<NamedThread, std::string> {
    return std::unexpected(std::string("Resource temporarily unavailable"));
  });
  const auto events = h.events->named("system-audio-status");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["message"],
            "Other people are not being recorded: could not start tovarin-tap-start: Resource temporarily unavailable");
  EXPECT_TRUE(h.host.attempts.empty());
}

TEST(SystemAudioSupervisor, AStopDuringAnAttemptTearsTheLateTapDown) {
  FakeClock clock{std::chrono::steady_clock::now()};
  FakeSystemAudio host;
  auto events = std::make_shared<fakes::EventLog>();
  auto session = test::make_session(events, clock.now(), true);
  // The attempt runs on a real thread and only finishes after the stop. The
  // supervisor detaches it, so the test waits for its end before it reads the
  // host's counters or lets the host go.
  std::promise<void> stopped;
  auto stopped_future = stopped.get_future().share();
  auto attempt_done = std::make_shared<std::promise<void>>();
  auto attempt_done_future = attempt_done->get_future();
  ThreadSpawner slow = [stopped_future, attempt_done](const std::string& name, std::function<void()> body) {
    return NamedThread::spawn(name, kThreadStackBytes, [stopped_future, body, attempt_done] {
      stopped_future.wait();
      body();
      attempt_done->set_value();
    });
  };
  clock.on_tick = [&](Instant) { session->running = false; };
  supervise_system_audio(*session, host, clock, slow);
  stopped.set_value();
  attempt_done_future.wait();
  EXPECT_EQ(host.teardowns, 1);
  EXPECT_TRUE(events->named("system-audio-status").empty());
}

TEST(SystemAudioSetup, FormatsAreCheckedAndStreamsNumbered) {
  const struct {
    SystemAudioFormat format;
    const char* error;
  } cases[] = {
      {{48000, 2}, ""},
      {{48000, 9}, "unsupported system audio format: ch=9 rate=48000"},
      {{48000, 0}, "unsupported system audio format: ch=0 rate=48000"},
      {{0, 2}, "unsupported system audio format: ch=2 rate=0"},
      {{44100.5, 1}, ""},
  };
  SystemAudioRequest request{kSystemAudioMediaName, false, std::chrono::steady_clock::now(), nullptr};
  std::vector<std::string> names;
  for (const auto& c : cases) {
    auto setup = prepare_system_audio(c.format, request);
    EXPECT_EQ(setup ? "" : setup.error(), c.error);
    if (setup) {
      EXPECT_EQ(setup->feed->rate(), c.format.rate);
      names.push_back(setup->stream_name);
    }
  }
  ASSERT_EQ(names.size(), 2u);
  const std::string prefix = std::string(settings::kAppIdentifier) + ".systemaudio." + std::to_string(getpid()) + ".";
  ASSERT_TRUE(names[0].starts_with(prefix));
  EXPECT_EQ(std::stoi(names[1].substr(prefix.size())), std::stoi(names[0].substr(prefix.size())) + 1);
}

TEST(SystemAudioInfo, ReadsTheHostAndTheKernel) {
  FakeSystemAudio host;
  const Record info = system_audio_info(host);
  EXPECT_EQ(info["supported"], true);
  EXPECT_EQ(info["permission"], "unknown");
  const std::string version = info["os_version"];
  EXPECT_TRUE(std::regex_match(version, std::regex(R"(\d+\.\d+\.\d+)"))) << version;
  EXPECT_NE(version, "0.0.0");
}

}  // namespace
}  // namespace tovarin
