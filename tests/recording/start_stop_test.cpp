/*
 * Runs recordings from start to stop against the fixture's fakes and checks three things: the
 * value or error string returned, the recorder's state, and what is on disk in the meeting's
 * folder. A test builds a fresh RecordingFixture, adjusts the fakes or the limits in its env, and
 * calls start_recording_blocking, then stop_recording_blocking where the start succeeded. Waiting
 * goes through the fixture (wait_for_events, run_until, wait_idle) or its clock. A meeting id
 * stays claimed while a stop drains its queue, so tests that look at the folder afterwards wait
 * for idle first.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "recording/fakes.h"

namespace tovarin::testing {
namespace {

// The lower-case spelling. StartThenStopAtOnce passes the same id in upper case and expects the
// folder and the results to use this one.
constexpr const char* kStartedMeetingId = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kOther = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// lstat looks at the last path component itself, so a dangling symlink counts as present here,
// while std::filesystem::exists would follow it and answer false.
bool exists_at(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

TEST(StartRecording, RefusesBeforeTouchingTheDisk) {
  RecordingFixture f;
  EXPECT_EQ(start_recording_blocking(f.env, f.request("not-a-uuid")).error(), "invalid_meeting_id");

  // One obstacle is set up at a time and undone before the next, so the error can only come from
  // the one under test.
  f.env.mic_authorized = [] { return false; };
  EXPECT_EQ(start_recording_blocking(f.env, f.request(kStartedMeetingId)).error(), "mic_permission");
  EXPECT_FALSE(exists_at(f.folder(kStartedMeetingId)));
  f.env.mic_authorized = [] { return true; };

  // Claimed by hand, as if other work held the meeting. The claim has to be released below, or the
  // next start with this id could answer meeting_busy instead of the root folder's error.
  ASSERT_TRUE(f.recorder.claim_meeting(kStartedMeetingId));
  EXPECT_EQ(start_recording_blocking(f.env, f.request(kStartedMeetingId)).error(), "meeting_busy");
  f.recorder.release_meeting(kStartedMeetingId);

  // The text from meetings_root has to come back as the start's own error, unchanged.
  f.env.meetings_root = []() -> std::expected<std::filesystem::path, std::string> {
    return std::unexpected(std::string("app data folder: Permission denied"));
  };
  EXPECT_EQ(start_recording_blocking(f.env, f.request(kStartedMeetingId)).error(), "app data folder: Permission denied");
  EXPECT_FALSE(f.recorder.is_recording());  // every refusal clears the pending start
}

TEST(StartRecording, AnythingAtTheFolderPathIsAnExistingMeeting) {
  RecordingFixture f;
  const auto path = f.folder(kStartedMeetingId);
  // A folder, a plain file and a link to nothing. A check that follows links would take the third
  // for a free path.
  const std::vector<std::function<void()>> makers = {
      [&] { std::filesystem::create_directory(path); write_bytes(path / "meta.json", "{}"); },
      [&] { write_bytes(path, "a file"); },
      [&] { std::filesystem::create_symlink(f.dir.path() / "nowhere", path); },  // dangling
  };
  for (size_t i = 0; i < makers.size(); ++i) {
    SCOPED_TRACE(i);
    // Clears what the previous round made; for the symlink this removes the link, not its target.
    // In the first round there is nothing to remove, which is not an error.
    std::filesystem::remove_all(path);
    makers[i]();
    EXPECT_EQ(start_recording_blocking(f.env, f.request(kStartedMeetingId)).error(), "meeting_exists");
    // A refused start must not clean up something it did not create.
    EXPECT_TRUE(exists_at(path));
    EXPECT_FALSE(f.recorder.is_recording());
  }
  EXPECT_FALSE(std::filesystem::exists(f.dir.path() / "nowhere"));  // nothing made through the link
}

TEST(StartRecording, StartThenStopAtOnce) {
  RecordingFixture f;
  // With no speech there are no segments, so the total of 0 and the empty transcript below are
  // exact and do not depend on timing.
  f.mic->device->signal->amplitude = 0.0005;  // nothing the segmenter calls speech
  f.credentials.set("older", std::string("someone"));
  auto request = f.request("0F8FAD5B-D9CB-469F-A165-70867728950E");
  // Both values hold only spaces and count as not given: no owner file is written, and the
  // credentials set above stay in place.
  request.token = "  ";
  request.user_id = "   ";
  const uint64_t before = f.clock.wall_ms();
  auto started = start_recording_blocking(f.env, request);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(started->mic_device, "Fake Mic");
  EXPECT_EQ(started->system_audio, "off");
  EXPECT_TRUE(std::filesystem::is_regular_file(f.folder(kStartedMeetingId) / "meta.json"));  // lower-cased
  EXPECT_FALSE(std::filesystem::exists(f.folder(kStartedMeetingId) / "owner"));
  EXPECT_EQ(f.credentials.snapshot().token, "older");  // an empty token leaves them

  // A second start while this one is live.
  EXPECT_EQ(start_recording_blocking(f.env, f.request(kOther)).error(), "already_recording");
  // The refused second start must not have replaced the live meeting.
  EXPECT_EQ(f.recorder.recording_state()["meeting_id"], kStartedMeetingId);

  auto stopped = stop_recording_blocking(f.env);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->meeting_id, kStartedMeetingId);
  EXPECT_EQ(stopped->segments_total, 0u);
  EXPECT_EQ(stopped->transcript, "");
  EXPECT_FALSE(stopped->last_error);
  // The span from before the start to after the stop encloses the recording, so it is an upper
  // bound. The division drops the fraction: 2999 ms gives 2.
  EXPECT_LE(stopped->duration_sec, (f.clock.wall_ms() - before) / 1000);
  // Read back from disk, so this proves that the stop saved the final status and the same end time
  // it returned.
  const auto meta = read_meeting_meta(f.folder(kStartedMeetingId));
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->status, MeetingStatus::Stopped);
  EXPECT_EQ(meta->ended_at, stopped->ended_at);
  EXPECT_TRUE(f.events.named("system-audio-status").empty());  // system audio was never asked for

  // The first stop used up the live recording; a repeated one gets an error, not the old summary.
  EXPECT_EQ(stop_recording_blocking(f.env).error(), "not_recording");
}

TEST(StartRecording, OwnerAndCredentialsComeFromTheStart) {
  RecordingFixture f;
  auto request = f.request(kStartedMeetingId);
  // Surrounding spaces are trimmed before the values are stored. The owner file then holds exactly
  // the user id, without a line end.
  request.token = " token-2 ";
  request.user_id = " user-2 ";
  ASSERT_TRUE(start_recording_blocking(f.env, request));
  EXPECT_EQ(read_bytes(f.folder(kStartedMeetingId) / "owner"), "user-2");
  EXPECT_EQ(f.credentials.snapshot().token, "token-2");
  EXPECT_EQ(f.credentials.snapshot().user_id, "user-2");
  ASSERT_TRUE(stop_recording_blocking(f.env));
}

// One way for the microphone to fail: whether the fake has a device, how long its play call is
// delayed, and the full error text expected from the start.
struct MicFailure {
  const char* name;
  bool present;
  int play_delay_ms;
  const char* error;
};

TEST(StartRecording, MicrophoneThatDoesNotStartRollsBack) {
  const MicFailure cases[] = {
      {"no microphone", false, 0, "mic_unavailable: No microphone found."},
      {"too slow", true, 1500, "mic_unavailable: The microphone did not start in time."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingFixture f;
    f.mic->present = c.present;
    f.mic->device->play_delay_ms = c.play_delay_ms;
    // Shorter than the 1500 ms delay of the second case, so that start gives up. The limit also
    // applies to the retry below, which is why the delay goes back to 0 first.
    f.env.mic_start_wait = 300ms;
    EXPECT_EQ(start_recording_blocking(f.env, f.request(kStartedMeetingId)).error(), c.error);
    EXPECT_FALSE(exists_at(f.folder(kStartedMeetingId)));
    EXPECT_FALSE(f.recorder.is_recording());
    EXPECT_TRUE(f.wait_idle());  // the uploader was told to stop
    // The same id can be started again once the folder is gone.
    f.mic->present = true;
    f.mic->device->play_delay_ms = 0;
    ASSERT_TRUE(start_recording_blocking(f.env, f.request(kStartedMeetingId)));
    ASSERT_TRUE(stop_recording_blocking(f.env));
  }
}

TEST(StartRecording, SystemAudioWord) {
  {
    SCOPED_TRACE("no microphone, system audio captured");
    RecordingFixture f;
    // A missing microphone fails the start in the test above; with system audio requested, the
    // start succeeds and reports an empty device name.
    f.mic->present = false;
    auto started = start_recording_blocking(f.env, f.request(kStartedMeetingId, true));
    ASSERT_TRUE(started) << started.error();
    EXPECT_EQ(started->mic_device, "");
    EXPECT_EQ(started->system_audio, "starting");
    auto stopped = stop_recording_blocking(f.env);
    ASSERT_TRUE(stopped);
    // Several states may have been sent by now, so only the newest counts; after the stop it must
    // be "off".
    const auto status = f.events.named("system-audio-status");
    ASSERT_FALSE(status.empty());
    EXPECT_EQ(status.back()["state"], "off");
    EXPECT_EQ(status.back()["message"], "Only your microphone is recorded.");
  }
  {
    SCOPED_TRACE("unsupported");
    RecordingFixture f;
    // With this host the start does not fail: it answers "unsupported" and records the microphone
    // alone.
    f.env.system_audio = std::make_shared<NoTapHost>(false);
    auto started = start_recording_blocking(f.env, f.request(kStartedMeetingId, true));
    ASSERT_TRUE(started);
    EXPECT_EQ(started->system_audio, "unsupported");
    // Fetched before the stop, while the recorder still has a live session to hand out.
    auto session = f.recorder.with_state([](RecorderState& s) { return s.live; });
    {
      // One capture thread and one processing thread, both for the microphone. A second one would
      // mean work was started for a source that cannot deliver. Each list has its own mutex.
      std::lock_guard lock(session->capture_threads_mutex);
      EXPECT_EQ(session->capture_threads.size(), 1u);
    }
    {
      std::lock_guard lock(session->dsp_threads_mutex);
      EXPECT_EQ(session->dsp_threads.size(), 1u);
    }
    ASSERT_TRUE(stop_recording_blocking(f.env));
    EXPECT_TRUE(f.events.named("system-audio-status").empty());
  }
}

TEST(StopRecording, SpeechIsTranscribedAndTheJournalEmptied) {
  RecordingFixture f;
  ASSERT_TRUE(start_recording_blocking(f.env, f.request(kStartedMeetingId)));
  // Two events before the stop guarantee at least two transcribed segments. More may follow until
  // the stop, hence the lower bound below.
  ASSERT_TRUE(f.wait_for_events("transcript-segment", 2));
  auto stopped = stop_recording_blocking(f.env);
  ASSERT_TRUE(stopped);
  EXPECT_GE(stopped->segments_transcribed, 2u);
  // A segment is counted under exactly one outcome. With 2 transcribed and 1 silent, for example,
  // the total has to be 3.
  EXPECT_EQ(stopped->segments_total, stopped->segments_transcribed + stopped->segments_silent +
                                         stopped->segments_pending + stopped->segments_failed);
  EXPECT_EQ(stopped->segments_pending, 0u);
  EXPECT_NE(stopped->transcript.find("word1"), std::string::npos);
  // is_empty throws when the path is missing, so the folder itself must still be there.
  EXPECT_TRUE(std::filesystem::is_empty(f.folder(kStartedMeetingId) / "pending"));
  // The meeting is kept until the page has saved it.
  EXPECT_TRUE(f.wait_idle());
  auto listed = list_unsynced_meetings_blocking(f.env);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_FALSE((*listed)[0].crashed);
  EXPECT_EQ((*listed)[0].ended_at, stopped->ended_at);
}

TEST(StopRecording, OfflineQueueIsKeptAsPendingAudio) {
  RecordingFixture f;
  f.transcriber.offline = true;
  // The queue cannot empty while offline, so the stop waits this long and then returns. The limit
  // of 1 s below leaves room for the rest of the stop.
  f.env.stop_drain = 300ms;
  ASSERT_TRUE(start_recording_blocking(f.env, f.request(kStartedMeetingId)));
  // A segment has been handed off and tried at least once.
  ASSERT_TRUE(f.run_until([&] { return f.transcriber.calls > 0; }));
  const auto began = f.clock.now();
  auto stopped = stop_recording_blocking(f.env);
  ASSERT_TRUE(stopped);
  EXPECT_LT(f.clock.now() - began, 1s);
  EXPECT_GE(stopped->segments_pending, 1u);
  // A segment that could not be sent stays pending, not failed, and its audio is kept. The network
  // error shows up only as last_error.
  EXPECT_EQ(stopped->segments_failed, 0u);
  EXPECT_EQ(stopped->last_error, "The network is unreachable.");
  EXPECT_EQ(list_pending_segments(f.folder(kStartedMeetingId)).size(), stopped->segments_pending);
}

TEST(StopRecording, NextMeetingMayStartWhileTheFirstStillUploads) {
  RecordingFixture f;
  f.transcriber.offline = true;
  // Long enough for the 500 ms sleep and the whole second start to fit inside the first stop's
  // drain.
  f.env.stop_drain = 1500ms;
  ASSERT_TRUE(start_recording_blocking(f.env, f.request(kStartedMeetingId)));
  ASSERT_TRUE(f.run_until([&] { return f.transcriber.calls > 0; }));
  std::atomic<bool> stopped{false};
  // The stop blocks until its drain ends, so it needs its own thread. The flag is atomic because
  // that thread writes it while this one reads it.
  std::thread stopper(f.clock.adopt([&] {
    (void)stop_recording_blocking(f.env);
    stopped = true;
  }));
  f.clock.sleep_for(500ms);  // the stop now waits on the queue
  EXPECT_FALSE(stopped);
  // During the drain is_recording() still answers true, although recording_state() is already
  // null.
  EXPECT_TRUE(f.recorder.is_recording());
  EXPECT_TRUE(f.recorder.recording_state().is_null());
  // The draining stop still holds the claim, so the folder can be neither marked as synced nor
  // discarded under it.
  EXPECT_EQ(mark_meeting_synced_blocking(f.env, kStartedMeetingId).error(), "busy");
  EXPECT_EQ(discard_meeting_blocking(f.env, kStartedMeetingId).error(), "busy");
  auto second = start_recording_blocking(f.env, f.request(kOther));
  // EXPECT and not ASSERT: returning here would destroy a thread that has not been joined, which
  // ends the whole process.
  EXPECT_TRUE(second) << second.error();
  EXPECT_FALSE(stopped);  // the first stop's drain is still running
  EXPECT_TRUE(f.run_until([&] { return stopped.load(); }));
  stopper.join();
  ASSERT_TRUE(stop_recording_blocking(f.env));
}

}  // namespace
}  // namespace tovarin::testing

namespace tovarin::testing {
namespace {

// Processing threads given no time at all: they are left running and hand
// their last segment off after the stop has begun. It must be in the summary
// whole (never counted as lost audio) or land in a folder that stays claimed.
TEST(StopRecording, LateProcessingThreadsLoseNothing) {
  RecordingFixture f;
  f.env.dsp_join = 0ms;
  // The burst outlasts the 1.5 s recorded here, so a segment is still open when the stop comes.
  f.mic->device->signal->burst_s = 30;  // speech still going at the stop
  ASSERT_TRUE(start_recording_blocking(f.env, f.request(kStartedMeetingId)));
  f.clock.sleep_for(1500ms);
  auto stopped = stop_recording_blocking(f.env);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->segments_failed, 0u);
  // The threads left running may still write to the folder; the records are read only after they
  // are done.
  ASSERT_TRUE(f.wait_idle());
  const auto records = read_segment_records(f.folder(kStartedMeetingId)).value();
  ASSERT_FALSE(records.empty());
  for (const auto& [seq, record] : records) EXPECT_NE(record.status, SegmentStatus::Failed) << seq;
}

}  // namespace
}  // namespace tovarin::testing
