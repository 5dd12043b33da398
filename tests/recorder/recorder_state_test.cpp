/*
 * Checks what a Recorder reports while meetings are starting, live or finishing, and which meeting
 * ids it treats as busy. The tests place sessions and workers straight into the shared state
 * through with_state, without starting a real recording, and then ask the recorder's calls for the
 * result. Further tests cover a session's status events and stop stamp, the joining of threads
 * under a common deadline, and the state query sent through the dispatcher. Elapsed time and
 * deadlines are measured on a FakeClock.
 */
#include "recorder/recorder_state.h"

#include <gtest/gtest.h>

#include <thread>

#include "fakes/fake_clock.h"
#include "ipc/dispatcher.h"
#include "fakes.h"
#include "recorder/recorder_commands.h"
#include "util/time_text.h"

namespace tovarin {
namespace {

using test::FakeCaptions;
using test::fake_worker;

const std::string kId = "0b7c6a4e-1f2d-4c3b-9a8e-7d6c5b4a3f21";

// Builds a session without a hand-off or feed, enough for state queries. The default start time is
// read anew at each call, and events have nowhere to go unless app is given.
std::shared_ptr<RecordingSession> make_session(std::string id = kId, uint64_t started_at_ms = unix_time_ms(),
                                               std::shared_ptr<CaptionsHookup> captions = nullptr,
                                               EmitEvent app = nullptr,
                                               std::string system_audio = "off") {
  RecordingSession::Init init;
  init.app = std::move(app);
  init.meeting_id = std::move(id);
  init.started_at_ms = started_at_ms;
  init.captions = std::move(captions);
  init.system_audio = std::move(system_audio);
  return std::make_shared<RecordingSession>(std::move(init));
}

// The two queries differ on purpose: a pending start or a finishing session counts as recording,
// yet neither has a live state to describe.
TEST(RecorderState, RecordingStateIsNullUnlessASessionIsLive) {
  Recorder recorder;
  EXPECT_TRUE(recorder.recording_state().is_null());
  recorder.with_state([](RecorderState& s) { s.pending_start = kId; });
  EXPECT_TRUE(recorder.recording_state().is_null());
  EXPECT_TRUE(recorder.is_recording());
  // The pending start has to go first, or it alone would keep is_recording true and hide the
  // effect of the finishing session.
  recorder.clear_pending_start();
  recorder.with_state([](RecorderState& s) { s.finishing.push_back(make_session()); });
  EXPECT_TRUE(recorder.recording_state().is_null());
  EXPECT_TRUE(recorder.is_recording());
}

TEST(RecorderState, RecordingStateOfALiveSession) {
  fakes::FakeClock clock;
  Recorder recorder(clock);
  // The extra half second shows that elapsed time is cut to whole seconds: 65,500 ms reads as 65.
  const uint64_t start = clock.wall_ms() - 65'500;
  recorder.with_state([&](RecorderState& s) { s.live = make_session(kId, start); });
  auto state = recorder.recording_state();
  EXPECT_EQ(state.dump(), R"({"meeting_id":")" + kId + R"(","started_at":")" + format_utc_timestamp(start) +
                              R"(","elapsed_sec":65,"captions":null})");

  // Captions problem copied from the hookup's slot.
  auto captions = std::make_shared<FakeCaptions>();
  captions->slot = CaptionsState{"denied", "Speech recognition is off."};
  // Replaces the live session with one that has the same start, so the captions entry is the part
  // under test.
  recorder.with_state([&](RecorderState& s) { s.live = make_session(kId, start, captions); });
  EXPECT_EQ(recorder.recording_state()["captions"].dump(),
            R"({"state":"denied","message":"Speech recognition is off."})");

  // A wall clock set back before the start reads 0 s.
  recorder.with_state([&](RecorderState& s) { s.live = make_session(kId, clock.wall_ms() + 60'000); });
  // The start lies 60 s ahead of the clock. Both times are unsigned, so a plain subtraction would
  // wrap to a huge number instead of giving 0.
  EXPECT_EQ(recorder.recording_state()["elapsed_sec"], 0);
}

// The live session is moved out, so the snapshot becomes its holder in place of the recorder.
// Finishing sessions are shared and stay listed, because their stop is already under way.
TEST(RecorderState, ExitSnapshotTakesLiveAndSharesFinishing) {
  Recorder recorder;
  auto live = make_session();
  auto stopping = make_session("00000000-0000-0000-0000-000000000003");
  recorder.with_state([&](RecorderState& s) {
    s.live = live;
    s.finishing.push_back(stopping);
  });
  auto snapshot = recorder.exit_snapshot();
  EXPECT_EQ(snapshot.live, live);
  EXPECT_EQ(snapshot.finishing, (std::vector<std::shared_ptr<RecordingSession>>{stopping}));
  recorder.with_state([&](RecorderState& s) {
    EXPECT_FALSE(s.live);
    EXPECT_EQ(s.finishing.size(), 1u);
  });
}

TEST(RecorderState, IsRecordingIgnoresWorkersAndClaims) {
  Recorder recorder;
  recorder.with_state([](RecorderState& s) { s.workers.push_back(fake_worker(kId)); });
  // The claimed id differs from the worker's, as a running worker would make a claim on its own id
  // fail.
  ASSERT_TRUE(recorder.claim_meeting("11111111-2222-3333-4444-555555555555"));
  EXPECT_FALSE(recorder.is_recording());
  recorder.with_state([](RecorderState& s) { s.live = make_session(); });
  EXPECT_TRUE(recorder.is_recording());
}

TEST(RecorderState, ClaimsAndBusyIds) {
  Recorder recorder;
  const std::string other = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";
  // A successful claim returns the id itself and a refused one is empty. The claim lasts until
  // release_meeting, so a second try in between is refused.
  EXPECT_EQ(recorder.claim_meeting(other), other);
  EXPECT_FALSE(recorder.claim_meeting(other));
  recorder.release_meeting(other);
  EXPECT_EQ(recorder.claim_meeting(other), other);

  // A resumed meeting's uploader keeps its id busy until it has exited.
  auto worker = fake_worker(kId);
  recorder.with_state([&](RecorderState& s) { s.workers.push_back(worker); });
  EXPECT_FALSE(recorder.claim_meeting(kId));
  // An exited worker no longer blocks its id. The claim that follows succeeds, and the worker is
  // gone from the list afterwards.
  worker->exited = true;
  EXPECT_EQ(recorder.claim_meeting(kId), kId);
  recorder.with_state([](RecorderState& s) { EXPECT_TRUE(s.workers.empty()); });

  // Live, starting and finishing meetings are all busy.
  Recorder r2;
  // A fresh recorder is used because the first one still holds two claims, which would add to the
  // count of three.
  r2.with_state([](RecorderState& s) {
    s.pending_start = "00000000-0000-0000-0000-000000000001";
    s.live = make_session("00000000-0000-0000-0000-000000000002");
    s.finishing.push_back(make_session("00000000-0000-0000-0000-000000000003"));
    EXPECT_EQ(busy_meeting_ids(s).size(), 3u);
  });
  for (const char* id : {"00000000-0000-0000-0000-000000000001", "00000000-0000-0000-0000-000000000002",
                         "00000000-0000-0000-0000-000000000003"})
    EXPECT_FALSE(r2.claim_meeting(id)) << id;
}

// The session begins at "starting", so repeating that sends nothing. Of the four calls, only the
// changes to "on" and to "off" produce events.
TEST(RecordingSession, SystemAudioStatusIsSentOnlyOnChange) {
  auto events = std::make_shared<fakes::EventLog>();
  auto session = make_session(kId, unix_time_ms(), nullptr, events->sink(), "starting");
  EXPECT_TRUE(session->capture_system);
  session->send_system_audio_status("starting", "");
  session->send_system_audio_status("on", "");
  session->send_system_audio_status("on", "");
  session->send_system_audio_status("off", "");
  auto sent = events->named("system-audio-status");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].dump(), R"({"state":"on","message":""})");
  EXPECT_EQ(sent[1]["state"], "off");

  session->stamp_stop(5);
  // The second stamp leaves the first in place, so the stop time stays at 5.
  session->stamp_stop(9);
  EXPECT_EQ(session->stop_ms.load(), 5u);
}

// The finished thread is joined and is missing from the result, while the two that hang are
// detached and returned by name in list order.
TEST(JoinThreads, JoinsFinishedAndDetachesLateThreadsWithinOneDeadline) {
  fakes::FakeClock clock;
  // Shared, not on this stack: the detached threads outlive the test body.
  // They spin in real time, outside the clock, like threads that hang.
  auto release = std::make_shared<std::atomic<bool>>(false);
  std::vector<NamedThread> threads;
  threads.push_back(*NamedThread::spawn("tovarin-quick", kThreadStackBytes, clock.adopt([] {})));
  for (const char* name : {"tovarin-slow-a", "tovarin-slow-b"}) {
    // The flag is captured by value as a shared pointer, so it stays valid for a detached thread
    // that is still looping after the test returns.
    threads.push_back(*NamedThread::spawn(name, kThreadStackBytes, [release] {
      while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }));
  }
  const auto t0 = clock.now();
  auto detached = join_threads_with_deadline(std::move(threads), std::chrono::milliseconds(150), clock);
  const auto waited = clock.now() - t0;
  EXPECT_EQ(detached, (std::vector<std::string>{"tovarin-slow-a", "tovarin-slow-b"}));
  EXPECT_GE(waited, std::chrono::milliseconds(150));
  // Waiting 150 ms for each of the two hung threads in turn would take 300 ms and fail here.
  EXPECT_LT(waited, std::chrono::milliseconds(300));  // one deadline for the list, not one each
  *release = true;
}

TEST(RecorderCommands, RecordingStateIsRegistered) {
  Runtime runtime(1, 1, 1, std::chrono::milliseconds(100));
  Dispatcher dispatcher(runtime);
  register_recorder_commands(dispatcher);
  std::optional<CommandResult> answer;
  // The callback writes to a local variable that is checked right after this call, so the command
  // has to answer before handle returns.
  dispatcher.handle(Invoke{"recording_state", Json::object(), {"main"}, [&](CommandResult r) { answer = r; }});
  // Two layers are checked: that an answer arrived at all, and that it holds a value and not an
  // error.
  ASSERT_TRUE(answer && answer->has_value());
  EXPECT_TRUE((*answer)->is_null());
}

}  // namespace
}  // namespace tovarin
