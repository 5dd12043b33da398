/*
 * Checks that resuming a kept meeting uploads its pending audio and closes its journal, and that
 * discarding removes only a meeting that holds neither text nor audio. Tests lay out a folder with
 * KeptMeeting, call the blocking function with the fixture's env, and read the journal, the
 * pending files and the meta back from disk. The fixture's transcriber stands in for the service:
 * its call count and recorded speech lengths show what was sent, and its offline switch makes
 * uploads fail. One meeting id serves the whole file, so a folder that survives a step must be
 * removed before the next meeting is laid out.
 */
#include <gtest/gtest.h>

#include <functional>

#include "journal/meeting_files.h"
#include "recording/kept.h"

namespace tovarin::testing {
namespace {

constexpr const char* kResumedMeetingId = "3b241101-e2bb-4255-8caf-4136c566a962";
using S = SegmentSource;
using St = SegmentStatus;

struct ResumeFixture : RecordingFixture {
  // The token is stored for kUser, the same user that resume() passes by default. The offline test
  // shortens the drain time set here, since its uploads cannot finish.
  ResumeFixture() {
    env.resume_drain = 10s;
    credentials.set("token-1", std::string(kUser));
  }
  // Passing std::nullopt resumes without naming a user, which leaves the choice to the owner
  // recorded in the folder.
  std::expected<StopResult, std::string> resume(std::optional<std::string> user = std::string(kUser)) {
    return resume_meeting_blocking(env, kResumedMeetingId, std::move(user));
  }
};

TEST(ResumeMeeting, AfterACrashUploadsEveryPendingSegmentAndClosesTheJournal) {
  ResumeFixture f;
  KeptMeeting kept(f.root, kResumedMeetingId);
  kept.line(1, S::You, St::Ok, 0, 3000, "earlier words")
      .line(2, S::Others, St::Queued, 3000, 6000)
      .audio(2, S::Others)
      .line(3, S::You, St::Queued, 6000, 9000)
      .audio(3, S::You)
      .line(4, S::Others, St::Silent, 9000, 9500);

  auto result = f.resume();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->segments_total, 4u);
  // One segment had its text before the crash and two are uploaded now; the silent one is counted
  // apart.
  EXPECT_EQ(result->segments_transcribed, 3u);
  EXPECT_EQ(result->segments_silent, 1u);
  EXPECT_EQ(result->segments_pending, 0u);
  EXPECT_TRUE(result->had_system_audio);
  // word1 goes to segment 2 and word2 to segment 3, so uploads follow the sequence numbers. The
  // silent segment adds no line.
  EXPECT_EQ(result->transcript, "You: earlier words\nOthers: word1\nYou: word2");
  EXPECT_TRUE(list_pending_segments(kept.folder()).empty());

  const auto meta = read_meeting_meta(kept.folder());
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->status, MeetingStatus::Stopped);
  // The end is that of the last line, 9500 ms after the start, even though that line is silent.
  // The duration is cut down to 9 seconds.
  EXPECT_EQ(meta->ended_at_ms, kept.meta().started_at_ms + 9500);
  EXPECT_TRUE(meta->had_system_audio);
  EXPECT_EQ(result->ended_at, *meta->ended_at);
  EXPECT_EQ(result->duration_sec, 9u);
}

TEST(ResumeMeeting, FinishedUploadsOnlyLoseTheirFiles) {
  ResumeFixture f;
  KeptMeeting kept(f.root, kResumedMeetingId, 1700000000000, MeetingStatus::Stopped);
  // The line already has its text but the audio is still there, as when a run ends between writing
  // the result and deleting the file.
  kept.line(1, S::Mic, St::Ok, 0, 2000, "done").audio(1, S::Mic);
  const auto before = read_bytes(kept.folder() / "meta.json");
  const auto began = f.clock.now();
  auto result = f.resume();
  ASSERT_TRUE(result);
  // With nothing to upload, the resume must return well before the 10 s drain time is over.
  EXPECT_LT(f.clock.now() - began, 2s);
  EXPECT_EQ(f.transcriber.calls, 0);
  EXPECT_EQ(result->transcript, "done");
  EXPECT_TRUE(list_pending_segments(kept.folder()).empty());
  EXPECT_EQ(read_bytes(kept.folder() / "meta.json"), before);  // a stopped meeting stays as it was
}

TEST(ResumeMeeting, AudioWhoseLineWasLostFollowsThePreviousSegment) {
  ResumeFixture f;
  KeptMeeting kept(f.root, kResumedMeetingId);
  // A WAV header takes 44 bytes, and the other 32000 count as 1000 ms, or 32 bytes per ms. The
  // header bytes are zero too, so the duration has to come from the file's size.
  kept.line(1, S::Mic, St::Ok, 0, 4200, "first").audio(3, S::Mic, std::string(32044, '\0'));
  auto result = f.resume();
  ASSERT_TRUE(result);
  const auto records = read_segment_records(kept.folder()).value();
  ASSERT_TRUE(records.contains(3));
  // There is no segment 2, so the previous segment is the nearest one before it, segment 1. The
  // new line runs from its end at 4200 ms to 4200 + 1000 = 5200 ms.
  EXPECT_EQ(records.at(3).start_ms, 4200u);
  EXPECT_EQ(records.at(3).end_ms, 5200u);
  EXPECT_EQ(records.at(3).status, St::Ok);
  std::lock_guard lock(f.transcriber.mutex);
  EXPECT_EQ(f.transcriber.speech_ms, std::vector<uint32_t>{1000});
  // A size smaller than the header gives 0 instead of wrapping around below zero.
  EXPECT_EQ(pending_wav_duration_ms(10), 0u);
}

TEST(ResumeMeeting, Refusals) {
  ResumeFixture f;
  // No folder at all, and a folder without meta.json.
  EXPECT_EQ(f.resume().error(), "not_found");
  std::filesystem::create_directories(f.folder(kResumedMeetingId) / "pending");
  EXPECT_EQ(f.resume().error(), "not_found");
  std::filesystem::remove_all(f.folder(kResumedMeetingId));

  KeptMeeting kept(f.root, kResumedMeetingId);
  kept.owner("someone-else").line(1, S::Mic, St::Queued, 0, 1000).audio(1, S::Mic);
  // Taken before the refusal, to show that a resume by the wrong account neither changes a line
  // nor uses up the audio.
  const auto segments = read_bytes(kept.folder() / "segments.jsonl");
  EXPECT_EQ(f.resume().error(), "wrong_account");
  EXPECT_EQ(read_bytes(kept.folder() / "segments.jsonl"), segments);
  EXPECT_EQ(list_pending_segments(kept.folder()).size(), 1u);

  ASSERT_TRUE(f.recorder.claim_meeting(kResumedMeetingId));
  EXPECT_EQ(f.resume().error(), "busy");
  EXPECT_EQ(discard_meeting_blocking(f.env, kResumedMeetingId).error(), "busy");
  f.recorder.release_meeting(kResumedMeetingId);

  write_bytes(kept.folder() / "meta.json", "{not json");
  // Damaged meta is reported as such; not_found is kept for a folder that has none. Searching from
  // position 0 only makes this a prefix check.
  EXPECT_EQ(f.resume().error().rfind("journal meta: ", 0), 0u);
}

TEST(ResumeMeeting, WithoutAUserIdTheRecordedOwnerUploads) {
  ResumeFixture f;
  KeptMeeting kept(f.root, kResumedMeetingId);
  kept.owner(kUser).line(1, S::Mic, St::Queued, 0, 1000).audio(1, S::Mic);
  auto result = f.resume(std::nullopt);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->segments_transcribed, 1u);
}

TEST(ResumeMeeting, OfflineKeepsTheAudioForNextTime) {
  ResumeFixture f;
  f.transcriber.offline = true;
  f.env.resume_drain = 400ms;
  KeptMeeting kept(f.root, kResumedMeetingId);
  // Segment 2 has audio but no line, and still counts as pending, which makes two below.
  kept.line(1, S::Mic, St::Queued, 0, 1000).audio(1, S::Mic).audio(2, S::Mic);
  auto result = f.resume();
  // Running out of drain time is not an error: the call succeeds and reports what is left in
  // segments_pending and last_error.
  ASSERT_TRUE(result);
  EXPECT_EQ(result->segments_pending, 2u);
  EXPECT_EQ(result->last_error, "The network is unreachable.");
  EXPECT_EQ(list_pending_segments(kept.folder()).size(), 2u);
  // The meeting stays busy until its uploader has noticed the stop.
  EXPECT_TRUE(f.wait_idle());
  // The meeting is closed even though its audio is still waiting.
  EXPECT_EQ(read_meeting_meta(kept.folder())->status, MeetingStatus::Stopped);
}

TEST(ResumeMeeting, TwoNamesOfOneSegmentMakeOneUploadAndBothGo) {
  ResumeFixture f;
  KeptMeeting kept(f.root, kResumedMeetingId);
  kept.line(7, S::You, St::Queued, 0, 1000).audio(7, S::You);
  // The padded name reads as segment 7 from the same source, so both files stand for one segment.
  write_bytes(kept.folder() / "pending" / "0007-you.wav", WorkerFixture::wav_bytes(1));
  auto result = f.resume();
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(f.transcriber.calls, 1);
  EXPECT_EQ(read_segment_records(kept.folder()).value().at(7).status, St::Ok);
  // Looks at the directory itself, because a list by segment number might hide a second file of
  // the same segment.
  EXPECT_TRUE(std::filesystem::is_empty(kept.folder() / "pending"));
  EXPECT_EQ(result->segments_transcribed, 1u);
}

TEST(DiscardMeeting, OnlyEmptyJournalsGo) {
  ResumeFixture f;
  {
    KeptMeeting kept(f.root, kResumedMeetingId);
    // Silent and failed lines carry no text and no audio waits, so the journal counts as empty
    // despite its two lines.
    kept.line(1, S::Mic, St::Silent, 0, 500).line(2, S::Mic, St::Failed, 500, 2000);
    EXPECT_TRUE(discard_meeting_blocking(f.env, kResumedMeetingId));
    EXPECT_FALSE(std::filesystem::exists(kept.folder()));
  }
  EXPECT_TRUE(discard_meeting_blocking(f.env, kResumedMeetingId));  // already gone
  {
    KeptMeeting kept(f.root, kResumedMeetingId);
    // Audio alone is enough to keep the meeting, even with no line that mentions it.
    kept.audio(1, S::Mic);
    EXPECT_EQ(discard_meeting_blocking(f.env, kResumedMeetingId).error(), "not_empty");
    std::filesystem::remove_all(kept.folder());
  }
  {
    KeptMeeting kept(f.root, kResumedMeetingId);
    kept.line(1, S::Mic, St::Ok, 0, 500, "hi");
    EXPECT_EQ(discard_meeting_blocking(f.env, kResumedMeetingId).error(), "not_empty");
    EXPECT_TRUE(std::filesystem::exists(kept.folder() / "meta.json"));
  }
}

TEST(DiscardMeeting, AJournalThatCannotBeReadIsKept) {
  ResumeFixture f;
  const std::function<void(const std::filesystem::path&)> unreadable[] = {
      [](const std::filesystem::path& p) { std::filesystem::create_directory(p); },
      [](const std::filesystem::path& p) {  // sparse, past any real meeting
        write_bytes(p, "");
        std::filesystem::resize_file(p, journal_files::kSegmentsFileCap + 1);
      },
  };
  for (const auto& make : unreadable) {
    KeptMeeting kept(f.root, kResumedMeetingId);
    // The meeting has no lines yet, so the name is free for the directory or the oversized file.
    make(kept.folder() / "segments.jsonl");
    LogCapture log;
    const auto discarded = discard_meeting_blocking(f.env, kResumedMeetingId);
    ASSERT_FALSE(discarded);
    EXPECT_TRUE(discarded.error().starts_with("journal: segments.jsonl ")) << discarded.error();
    // The single log line must repeat the returned error word for word, after the meeting's id.
    EXPECT_EQ(log.lines(), std::vector<std::string>{std::string("meeting ") + kResumedMeetingId + " left as it is: " +
                                                    discarded.error()});
    EXPECT_TRUE(std::filesystem::exists(kept.folder() / "meta.json"));
    // The refusal leaves the folder in place, so it is cleared here for the next round, which uses
    // the same id.
    std::filesystem::remove_all(kept.folder());
  }
}

}  // namespace
}  // namespace tovarin::testing
