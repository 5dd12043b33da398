// The whole road of a recording with real parts: a PulseAudio daemon whose
// default source and default sink are fed with speech (suite.sh starts it and
// sets PULSE_SERVER), real capture and processing, the journal on disk, and
// the stub transcription service.
//
// "road_itest --record ROOT ID URL TOKEN USER" is the child of the crash
// test: it starts a recording and waits to be killed.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <iostream>
#include <random>
#include <sstream>

#include "fakes/event_log.h"
#include "journal/fixtures.h"
#include "net/http_client.h"
#include "platform/pulse/pulse_hosts.h"
#include "recorder/recording.h"
#include "transcribe/stub_service.h"
#include "transcribe/transcribe_request.h"

extern char** environ;

namespace tovarin::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kId = "5d2c7b1a-9e4f-4c3d-8b2a-1f0e9d8c7b6a";
// Nothing listens on port 1 of the loopback address.
constexpr const char* kUnreachable = "http://127.0.0.1:1";

RecordingEnv real_env(const std::filesystem::path& root, const std::string& url, UploadCredentialStore& credentials) {
  RecordingEnv env;
  env.meetings_root = [root]() -> std::expected<std::filesystem::path, std::string> {
    std::filesystem::create_directories(root);
    return root;
  };
  env.input_host = make_pulse_input_host();
  env.system_audio = make_pulse_system_audio_host();
  env.emit = [](std::string_view, const Record&) {};
  env.uploader.emit = env.emit;
  env.uploader.credentials = &credentials;
  env.uploader.transcribe = [url](std::string_view wav, uint32_t speech_ms, std::string_view prompt,
                                  std::string_view token) {
    return transcribe_segment_at(url, net::get_api_http_client, wav, speech_ms, prompt, token);
  };
  return env;
}

// Starts a player in a process group of its own, so that stopping it stops
// the paplay it is running too.
pid_t spawn(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, argv[0], nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  return spawned == 0 ? pid : -1;
}

int wait_exit(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

std::string script(const char* name) { return std::string(TOVARIN_SOURCE_DIR) + "/tests/recording/" + name; }

std::string pactl(const std::string& args) {
  std::string out;
  if (FILE* pipe = popen(("pactl " + args + " 2>&1").c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// Whether some recording stream reads the source of that name.
bool recorded_from(const std::string& source) {
  const std::string index = pactl("list short sources | awk '$2 == \"" + source + "\" {print $1}'");
  if (index.empty()) return false;
  return !pactl("list short source-outputs | awk '$2 == " + index + "'").empty();
}

bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = 15s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return done();
}

std::vector<std::string> labels_in_order(const std::string& transcript) {
  std::vector<std::string> labels;
  std::istringstream lines(transcript);
  for (std::string line; std::getline(lines, line);) {
    const std::string label = line.rfind("You: ", 0) == 0 ? "You" : line.rfind("Others: ", 0) == 0 ? "Others" : "?";
    if (labels.empty() || labels.back() != label) labels.push_back(label);
  }
  return labels;
}

TEST(RecordingRoad, MicrophoneAndSystemAudioBecomeOneTranscript) {
  StubService stub;
  Json words = Json::array();
  for (const char* w : {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel", "india", "juliett",
                        "kilo", "lima", "mike", "november", "oscar", "papa", "quebec", "romeo", "sierra", "tango"})
    words.push_back(Json{{"text", w}, {"filtered", false}});
  stub.transcripts(words);
  const auto [token, user] = stub.session();
  TempDir dir;
  UploadCredentialStore credentials;
  RecordingEnv env = real_env(dir.path() / "meetings", stub.url(), credentials);
  Recorder recorder;
  env.recorder = &recorder;

  auto started = start_recording_blocking(env, StartRequest{kId, token, user, true});
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started->system_audio, "starting");
  EXPECT_FALSE(started->mic_device.empty());
  // You, then the others, then you, then the others again: about 20 s.
  const pid_t player = spawn({"sh", script("conversation.sh"), "once"});
  ASSERT_GT(player, 0);
  EXPECT_EQ(wait_exit(player), 0);
  std::this_thread::sleep_for(1500ms);
  auto result = stop_recording_blocking(env);
  ASSERT_TRUE(result);
  std::cout << serialize_stop_result(*result).dump(2) << "\n";

  EXPECT_TRUE(result->had_system_audio);
  EXPECT_EQ(labels_in_order(result->transcript), (std::vector<std::string>{"You", "Others", "You", "Others"}));
  EXPECT_EQ(result->segments_total, result->segments_transcribed + result->segments_silent +
                                        result->segments_pending + result->segments_failed);
  EXPECT_GE(result->segments_transcribed, 4u);
  EXPECT_EQ(result->segments_pending, 0u);
  EXPECT_EQ(result->segments_failed, 0u);
  EXPECT_TRUE(list_pending_segments(dir.path() / "meetings" / kId).empty());
}

// Mid-meeting the user plugs in a headset: its output and its microphone
// become the defaults. Both sides of the recording follow, and what is said
// after the switch reaches the transcript like what was said before.
TEST(RecordingRoad, BothSidesFollowNewDefaultDevices) {
  StubService stub;
  Json words = Json::array();
  for (int i = 0; i < 40; ++i) words.push_back(Json{{"text", "word" + std::to_string(i)}, {"filtered", false}});
  stub.transcripts(words);
  const auto [token, user] = stub.session();
  TempDir dir;
  UploadCredentialStore credentials;
  RecordingEnv env = real_env(dir.path() / "meetings", stub.url(), credentials);
  fakes::EventLog events;
  env.emit = events.sink();
  Recorder recorder;
  env.recorder = &recorder;
  const std::string headset = pactl("load-module module-null-sink sink_name=headset");
  const std::string headset_mic_sink = pactl("load-module module-null-sink sink_name=headsetmicsink");
  const std::string headset_mic = pactl(
      "load-module module-remap-source source_name=headsetmic master=headsetmicsink.monitor "
      "source_properties=device.description=Headset-Mic");
  // Whatever happens, the later tests find the daemon as it was.
  struct Unplug {
    std::vector<std::string> modules;
    ~Unplug() {
      pactl("set-default-sink speakers");
      pactl("set-default-source mic");
      for (const auto& module : modules) pactl("unload-module " + module);
    }
  } unplug{{headset_mic, headset_mic_sink, headset}};

  const auto before_start = std::chrono::steady_clock::now();
  auto started = start_recording_blocking(env, StartRequest{kId, token, user, true});
  ASSERT_TRUE(started) << started.error();
  pid_t player = spawn({"sh", script("conversation.sh"), "once"});
  ASSERT_GT(player, 0);
  EXPECT_EQ(wait_exit(player), 0);

  // The session clock started after `before_start`: a segment that starts at
  // `switch_ms` or later on it began after the switch.
  const auto switch_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                               before_start).count();
  pactl("set-default-sink headset");
  pactl("set-default-source headsetmic");
  EXPECT_TRUE(eventually([] { return recorded_from("headset.monitor") && recorded_from("headsetmic"); }))
      << "the capture stayed on the old devices";
  setenv("YOU_SINK", "headsetmicsink", 1);
  setenv("OTHERS_SINK", "headset", 1);
  player = spawn({"sh", script("conversation.sh"), "once"});
  unsetenv("YOU_SINK");
  unsetenv("OTHERS_SINK");
  ASSERT_GT(player, 0);
  EXPECT_EQ(wait_exit(player), 0);
  std::this_thread::sleep_for(1500ms);
  auto result = stop_recording_blocking(env);
  ASSERT_TRUE(result);
  std::cout << serialize_stop_result(*result).dump(2) << "\n";

  EXPECT_EQ(labels_in_order(result->transcript),
            (std::vector<std::string>{"You", "Others", "You", "Others", "You", "Others", "You", "Others"}));
  EXPECT_EQ(result->segments_failed, 0u);
  EXPECT_EQ(result->segments_pending, 0u);
  size_t you_after = 0, others_after = 0;
  const SegmentRecords records = read_segment_records(dir.path() / "meetings" / kId).value();
  for (const auto& [seq, record] : records) {
    if (record.status != SegmentStatus::Ok || static_cast<int64_t>(record.start_ms) < switch_ms) continue;
    ++(record.source == SegmentSource::Others ? others_after : you_after);
  }
  EXPECT_GE(you_after, 2u);
  EXPECT_GE(others_after, 2u);

  // The moves were rebuilds the page need not hear of; the microphone's
  // switch is news, once its new stream delivers.
  std::vector<std::string> system_states;
  for (auto& e : events.named("system-audio-status")) system_states.push_back(e["state"]);
  EXPECT_EQ(system_states, (std::vector<std::string>{"on", "off"}));
  bool switched = false;
  for (auto& e : events.named("mic-status"))
    switched |= e["state"] == "switched" && e["message"] == "Now using Headset-Mic.";
  EXPECT_TRUE(switched);
}

// What of a meeting reached the disk: its records and its pending files.
struct DiskState {
  SegmentRecords records;
  PendingFiles pending;
};

TEST(RecordingRoad, KilledRecordingsAreResumedWithoutLosingAudio) {
  StubService stub;
  const auto [token, user] = stub.session();
  const pid_t player = spawn({"sh", script("conversation.sh"), "loop"});
  ASSERT_GT(player, 0);
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> kill_after_ms(2000, 10000);
  int with_audio = 0;
  const int runs = std::getenv("TOVARIN_CRASH_RUNS") ? std::atoi(std::getenv("TOVARIN_CRASH_RUNS")) : 20;
  for (int run = 0; run < runs; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    TempDir dir;
    const auto root = dir.path() / "meetings";
    const int delay = kill_after_ms(random);

    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string self = "/proc/self/exe";
    char self_path[4096] = {};
    ASSERT_GT(::readlink(self.c_str(), self_path, sizeof self_path - 1), 0);
    // The child cannot reach the service, so every segment it hands off
    // waits in the journal until it is killed.
    std::vector<std::string> args = {self_path, "--record", root.string(), kId, kUnreachable, token, user};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, self_path, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(out[0]);
    ASSERT_EQ(line, "started");
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    ::kill(child, SIGKILL);
    wait_exit(child);

    const auto folder = root / kId;
    const DiskState before{read_segment_records(folder).value(), list_pending_segments(folder)};
    if (!before.pending.empty()) ++with_audio;

    // A new process: this one, which never recorded.
    UploadCredentialStore credentials;
    credentials.set(token, user);
    RecordingEnv env = real_env(root, stub.url(), credentials);
    Recorder recorder;
    env.recorder = &recorder;
    auto listed = list_unsynced_meetings_blocking(env);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_TRUE((*listed)[0].crashed);
    EXPECT_EQ((*listed)[0].segments_pending, before.pending.size());

    auto resumed = resume_meeting_blocking(env, kId, user);
    ASSERT_TRUE(resumed) << resumed.error();
    EXPECT_EQ(resumed->segments_pending, 0u);
    EXPECT_TRUE(list_pending_segments(folder).empty());
    const SegmentRecords after = read_segment_records(folder).value();
    for (const auto& [seq, source] : before.pending) {
      ASSERT_TRUE(after.contains(seq)) << seq;
      EXPECT_EQ(after.at(seq).status, SegmentStatus::Ok) << seq;
    }
    EXPECT_EQ(read_meeting_meta(folder)->status, MeetingStatus::Stopped);
    // The resumed meeting's uploader ends on a thread of its own; until it
    // has, the meeting is busy and left out of the listing.
    auto again = list_unsynced_meetings_blocking(env);
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         again && again->empty() && std::chrono::steady_clock::now() < deadline;
         again = list_unsynced_meetings_blocking(env)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(again);
    ASSERT_EQ(again->size(), 1u);
    EXPECT_FALSE((*again)[0].crashed);
  }
  ::kill(-player, SIGTERM);
  wait_exit(player);
  std::cout << with_audio << " of " << runs << " runs were killed with audio waiting in the journal\n";
  EXPECT_GT(with_audio, 0);
}

int record_child(char** argv) {
  UploadCredentialStore credentials;
  RecordingEnv env = real_env(argv[2], argv[4], credentials);
  auto started = start_recording_blocking(env, StartRequest{argv[3], argv[5], std::string(argv[6]), true});
  if (!started) {
    std::cout << "failed: " << started.error() << std::endl;
    return 1;
  }
  std::cout << "started" << std::endl;
  for (;;) ::pause();
}

}  // namespace
}  // namespace tovarin::testing

int main(int argc, char** argv) {
  if (argc == 7 && std::string(argv[1]) == "--record") return tovarin::testing::record_child(argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
