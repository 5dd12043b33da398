// Microphone and system-audio capture on a real PulseAudio daemon with null
// sinks, fed by paplay. PULSE_SERVER names the daemon; SPEECH_WAV a sound file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "capture/mic_capture.h"
#include "capture/system_audio_supervisor.h"
#include "platform/pulse/pulse_hosts.h"
#include "recorder/fakes.h"

namespace tovarin {
namespace {

using namespace std::chrono_literals;

std::string pactl(const std::string& args) {
  const std::string command = "pactl " + args + " 2>&1";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// Plays the speech file into a sink over and over until destroyed; with no
// sink, into whatever output is the default at each round.
class Player {
 public:
  explicit Player(const std::string& sink = "") {
    const std::string device = sink.empty() ? "" : "-d " + sink + " ";
    const std::string command = "sh -c 'while true; do paplay " + device + "\"$SPEECH_WAV\"; done' & echo $!";
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[32] = {};
    if (pipe && fgets(buffer, sizeof buffer, pipe)) pid_ = std::atoi(buffer);
    if (pipe) pclose(pipe);
  }
  ~Player() {
    // The loop is held first, so it cannot start another paplay once this one is gone.
    const std::string pid = std::to_string(pid_);
    if (pid_ > 0) std::system(("kill -STOP " + pid + "; pkill -P " + pid + "; kill -KILL " + pid).c_str());
  }

 private:
  int pid_ = 0;
};

std::shared_ptr<RecordingSession> new_session(std::shared_ptr<fakes::EventLog> events, bool system) {
  RecordingSession::Init init;
  init.app = events->sink();
  init.meeting_id = "0f8b1a8e-1111-4222-8333-944455556666";
  init.system_audio = system ? "starting" : "off";
  auto session = std::make_shared<RecordingSession>(std::move(init));
  session->started = true;
  return session;
}

// Waits up to `limit` for `done`.
bool eventually(std::function<bool()> done, Duration limit = 15s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

bool has_status(fakes::EventLog& events, const std::string& name, const std::string& state,
                const std::string& message_part) {
  for (auto& e : events.named(name)) {
    if (e["state"] == state && e["message"].get<std::string>().find(message_part) != std::string::npos) {
      return true;
    }
  }
  return false;
}

TEST(PulseCapture, TheDefaultSourceIsTheMicrophoneButNeverAMonitor) {
  auto host = make_pulse_input_host();
  auto device = host->default_input_device();
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->name().value_or(""), "Test-Mic");
  auto config = device->default_config();
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->sample_rate, 44100u);
  EXPECT_EQ(config->channels, 2);
  EXPECT_EQ(config->format, SampleFormat::I16);

  pactl("set-default-source speakers.monitor");
  EXPECT_EQ(host->default_input_device(), nullptr);
  pactl("set-default-source mic");
}

TEST(PulseCapture, TheMicrophoneFlowsSurvivesItsDeviceAndFollowsTheDefault) {
  auto host = make_pulse_input_host();
  auto events = std::make_shared<fakes::EventLog>();
  auto session = new_session(events, false);
  auto [sender, report] = make_channel<MicStartReport>(1);
  auto shared_sender = std::make_shared<Sender<MicStartReport>>(std::move(sender));
  auto thread = NamedThread::spawn("tovarin-mic", kThreadStackBytes, [&, shared_sender] {
    mic_thread(*session, std::move(*shared_sender), *host, real_clock());
  });
  ASSERT_TRUE(thread.has_value());
  Player player("micsink");

  ASSERT_TRUE(eventually([&] { return report.try_recv().has_value() || report.closed(); }));
  const auto level = [&] {
    auto feed = session->feed(AudioSource::microphone);
    return feed && peak_from_bits(feed->peak_bits()) > 0.01f;
  };
  EXPECT_TRUE(eventually(level)) << "no sound reached the microphone feed";

  // The device disappears: the stream reports it, and when it is back the
  // thread opens it again.
  const std::string module = pactl("list short modules | awk '/source_name=mic / {print $1}'");
  pactl("unload-module " + module);
  EXPECT_TRUE(eventually([&] { return has_status(*events, "mic-status", "error", "no longer available"); }));
  pactl("load-module module-remap-source source_name=mic master=micsink.monitor "
        "source_properties=device.description=Test-Mic");
  pactl("set-default-source mic");
  EXPECT_TRUE(eventually([&] { return has_status(*events, "mic-status", "switched", "Microphone restarted."); }));

  // A new default source is followed.
  pactl("load-module module-remap-source source_name=mic2 master=micsink.monitor "
        "source_properties=device.description=Second-Mic");
  pactl("set-default-source mic2");
  EXPECT_TRUE(eventually([&] { return has_status(*events, "mic-status", "switched", "Now using Second-Mic."); }));
  EXPECT_TRUE(eventually(level));
  pactl("set-default-source mic");

  session->running = false;
  thread->join();
}

TEST(PulseCapture, TheOtherSideIsRecordedFromTheOutputMonitor) {
  auto host = make_pulse_system_audio_host();
  EXPECT_TRUE(host->supported());
  auto events = std::make_shared<fakes::EventLog>();
  auto session = new_session(events, true);
  auto thread = NamedThread::spawn("tovarin-sys", kThreadStackBytes, [&] {
    supervise_system_audio(*session, *host, real_clock(), default_thread_spawner(real_clock()));
  });
  ASSERT_TRUE(thread.has_value());
  Player player("speakers");
  EXPECT_TRUE(eventually([&] { return has_status(*events, "system-audio-status", "on", ""); }));
  EXPECT_TRUE(eventually([&] {
    auto feed = session->feed(AudioSource::system);
    return feed && peak_from_bits(feed->peak_bits()) > 0.01f;
  })) << "no sound reached the system-audio feed";
  session->running = false;
  thread->join();
  EXPECT_EQ(session->feed(AudioSource::system), nullptr);
}

// What plugging in a headset or picking another output does: a new sink
// becomes the default and the sound moves there. The capture follows it, and
// follows again when that output is unplugged while it is the default.
TEST(PulseCapture, TheOtherSideFollowsTheDefaultOutput) {
  auto host = make_pulse_system_audio_host();
  auto events = std::make_shared<fakes::EventLog>();
  auto session = new_session(events, true);
  auto thread = NamedThread::spawn("tovarin-sys", kThreadStackBytes, [&] {
    supervise_system_audio(*session, *host, real_clock(), default_thread_spawner(real_clock()));
  });
  ASSERT_TRUE(thread.has_value());
  Player player;
  // A feed other than `old` that carries sound.
  const auto sound_in_new_feed = [&](uint64_t old) {
    uint64_t id = 0;
    const bool heard = eventually([&] {
      auto feed = session->feed(AudioSource::system);
      if (!feed || feed->id() == old || peak_from_bits(feed->peak_bits()) <= 0.01f) return false;
      id = feed->id();
      return true;
    });
    return heard ? id : 0;
  };
  const auto move_the_sound_to = [](const std::string& sink) {
    pactl("set-default-sink " + sink);
    pactl("list short sink-inputs | cut -f1 | xargs -r -I{} pactl move-sink-input {} " + sink);
  };

  const uint64_t on_speakers = sound_in_new_feed(0);
  ASSERT_NE(on_speakers, 0u) << "no sound reached the system-audio feed";
  const std::string headset = pactl("load-module module-null-sink sink_name=headset");
  move_the_sound_to("headset");
  const uint64_t on_headset = sound_in_new_feed(on_speakers);
  EXPECT_NE(on_headset, 0u) << "the capture stayed on the old output";

  // Unplugged while it is the default: the server picks another default and
  // the player goes on there.
  pactl("unload-module " + headset);
  EXPECT_NE(pactl("get-default-sink"), "headset");
  EXPECT_NE(sound_in_new_feed(on_headset), 0u) << "the capture did not follow the new default";

  session->running = false;
  thread->join();
  // Each move was a rebuild the page need not hear about.
  std::vector<std::string> states;
  for (auto& e : events->named("system-audio-status")) states.push_back(e["state"]);
  EXPECT_EQ(states, std::vector<std::string>{"on"});
}

}  // namespace
}  // namespace tovarin
