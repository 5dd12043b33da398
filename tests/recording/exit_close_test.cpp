#include <gtest/gtest.h>

#include <thread>

#include "recording/fakes.h"

namespace tovarin::testing {
namespace {

constexpr const char* kClosedMeetingId = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Waits until the (offline) uploader has tried a first segment: its WAV is in
// the pending folder and its job still queued.
void wait_for_first_try(RecordingFixture& f) {
  ASSERT_TRUE(f.run_until([&] { return f.transcriber.calls > 0; }));
}

TEST(ExitClose, ALiveRecordingIsStoppedAndKeepsItsAudioEvenWithAHungThread) {
  RecordingFixture f;
  f.transcriber.offline = true;
  ASSERT_TRUE(start_recording_blocking(f.env, f.request(kClosedMeetingId)));
  wait_for_first_try(f);
  // A processing thread that never ends: the exit waits for it only so long.
  // It spins in real time, outside the clock.
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto session = f.recorder.with_state([](RecorderState& s) { return s.live; });
  {
    std::lock_guard lock(session->dsp_threads_mutex);
    auto hung = NamedThread::spawn("tovarin-hung", kThreadStackBytes, [release] {
      while (!*release) std::this_thread::sleep_for(5ms);
    });
    ASSERT_TRUE(hung);
    session->dsp_threads.insert(session->dsp_threads.begin(), std::move(*hung));
  }

  const auto began = f.clock.now();
  close_recordings_at_exit(f.recorder, 400ms);
  const auto took = f.clock.now() - began;
  *release = true;

  EXPECT_GE(took, 400ms);
  EXPECT_LT(took, 2s);
  EXPECT_FALSE(session->running);
  EXPECT_NE(session->stop_ms, 0u);
  EXPECT_TRUE(session->worker->stop);
  const auto meta = read_meeting_meta(f.folder(kClosedMeetingId));
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->status, MeetingStatus::Stopped);
  EXPECT_FALSE(list_pending_segments(f.folder(kClosedMeetingId)).empty());
  EXPECT_TRUE(f.recorder.recording_state().is_null());
  // Nothing starts once the exit has run.
  EXPECT_EQ(start_recording_blocking(f.env, f.request("7c9e6679-7425-40de-944b-e07fc1f90ae7")).error(), "quitting");
}

TEST(ExitClose, AStartInProgressRollsBackInsteadOfInstallingItsSession) {
  RecordingFixture f;
  f.mic->device->play_delay_ms = 800;  // the start waits for the microphone meanwhile
  std::expected<StartRecordingResult, std::string> started;
  std::atomic<bool> done{false};
  std::thread starter(f.clock.adopt([&] {
    started = start_recording_blocking(f.env, f.request(kClosedMeetingId));
    done = true;
  }));
  f.clock.sleep_for(200ms);
  EXPECT_TRUE(f.recorder.is_recording());  // the start is in progress
  EXPECT_FALSE(done);
  close_recordings_at_exit(f.recorder, 400ms);
  EXPECT_TRUE(f.run_until([&] { return done.load(); }));
  starter.join();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "quitting");
  EXPECT_TRUE(f.recorder.with_state([](RecorderState& s) { return s.live == nullptr; }));
  EXPECT_FALSE(std::filesystem::exists(f.folder(kClosedMeetingId)));
}

}  // namespace
}  // namespace tovarin::testing
