/*
 * Checks how kept meetings are listed, how a synced one is deleted, and how a stop hands a meeting
 * over while segments still arrive. Tests lay out folders under the fixture's root, call the
 * blocking functions with its env, and compare the rows, errors, log lines and folders that
 * result. The listing and the deletion both depend on the recorder's state: a claim, a pending
 * start or a live session blocks a meeting, so a test has to undo one block before it can check
 * the next. The command test goes through a dispatcher instead and waits for the answers on
 * promises.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

#include "recording/kept.h"
#include "recorder/recording_commands.h"
#include "recorder/recording_handoff.h"

namespace tovarin::testing {
namespace {

using S = SegmentSource;
using St = SegmentStatus;
constexpr const char* kA = "aaaaaaaa-0000-4000-8000-000000000001";
constexpr const char* kB = "bbbbbbbb-0000-4000-8000-000000000002";
constexpr const char* kC = "cccccccc-0000-4000-8000-000000000003";

// A listing that fails is recorded as a test failure and then read as no rows. A check for an
// empty list therefore cannot pass by mistake when the listing itself went wrong.
std::vector<UnsyncedMeeting> list(RecordingFixture& f) {
  auto rows = list_unsynced_meetings_blocking(f.env);
  EXPECT_TRUE(rows) << rows.error();
  return rows.value_or(std::vector<UnsyncedMeeting>{});
}

TEST(UnsyncedMeetings, EmptyOrMissingFolder) {
  RecordingFixture f;
  EXPECT_TRUE(list(f).empty());
  // Without the root folder the listing must still succeed with no rows, not report an error.
  std::filesystem::remove_all(f.root);
  EXPECT_TRUE(list(f).empty());
  // Only pending audio, no meta.json: not a meeting.
  std::filesystem::create_directories(f.root / kA / "pending");
  write_bytes(f.root / kA / "pending" / "1-mic.wav", WorkerFixture::wav_bytes(1));
  EXPECT_TRUE(list(f).empty());
}

TEST(UnsyncedMeetings, RowsDescribeEachKeptJournal) {
  RecordingFixture f;
  // The meetings are created in the order C, B, A, the reverse of the order expected below, so
  // creation order cannot pass for sorting.
  KeptMeeting crashed(f.root, kC, 1700000005000);
  crashed.owner(kUser)
      .line(1, S::Mic, St::Ok, 0, 2500, "\xF0\x9F\x98\x80 a")  // one emoji, a space, a letter
      .line(2, S::Mic, St::Queued, 2500, 7400)
      .audio(2, S::Mic);
  KeptMeeting bare(f.root, kB, 1700000001000, MeetingStatus::Recording);
  bare.audio(1, S::Mic).audio(2, S::Others);
  KeptMeeting stopped(f.root, kA, 1700000001000, MeetingStatus::Stopped);

  const auto rows = list(f);
  ASSERT_EQ(rows.size(), 3u);
  // Oldest first; equal starts in id order.
  EXPECT_EQ(rows[0].meeting_id, kA);
  EXPECT_EQ(rows[1].meeting_id, kB);
  EXPECT_EQ(rows[2].meeting_id, kC);

  EXPECT_FALSE(rows[0].crashed);
  // 60000 ms between start and end give 60 seconds.
  EXPECT_EQ(rows[0].duration_sec, 60u);

  EXPECT_EQ(rows[1].segments_pending, 2u);
  EXPECT_EQ(rows[1].transcript_chars, 0u);
  // Pending audio without any line gives no segment end to go by, so the end falls back to the
  // start and the duration is 0.
  EXPECT_EQ(rows[1].ended_at, rows[1].started_at);
  EXPECT_FALSE(rows[1].owner_user_id);

  EXPECT_TRUE(rows[2].crashed);
  // The text takes 6 bytes in UTF-8 and would take 4 units in UTF-16, so a count of 3 means code
  // points.
  EXPECT_EQ(rows[2].transcript_chars, 3u);
  EXPECT_EQ(rows[2].segments_pending, 1u);
  // The crashed meeting has no end in its meta, so the end comes from the latest line: the start
  // plus 7400 ms. The queued line counts although it has no text yet.
  EXPECT_EQ(rows[2].ended_at, format_utc_timestamp(1700000005000 + 7400));
  // 7400 ms are cut down to 7 whole seconds.
  EXPECT_EQ(rows[2].duration_sec, 7u);
  EXPECT_EQ(rows[2].owner_user_id, kUser);

  // Comparing the whole text fixes the order of the keys as well as the values, and shows that an
  // absent owner is written as null and not left out.
  const Record row = serialize_unsynced_meeting(rows[1]);
  EXPECT_EQ(to_compact_text(row),
            std::string("{\"meeting_id\":\"") + kB + "\",\"started_at\":\"" + rows[1].started_at +
                "\",\"ended_at\":\"" + rows[1].ended_at +
                "\",\"duration_sec\":0,\"segments_pending\":2,\"transcript_chars\":0,\"crashed\":true,"
                "\"owner_user_id\":null}");
}

TEST(UnsyncedMeetings, BusyAndBrokenMeetingsAreLeftOut) {
  RecordingFixture f;
  KeptMeeting a(f.root, kA);
  KeptMeeting b(f.root, kB);
  // This is valid JSON but not an object, so it is the meta reading that fails and not the parser.
  write_bytes(b.folder() / "meta.json", "[]");
  ASSERT_TRUE(f.recorder.claim_meeting(kA));  // being resumed
  LogCapture log;
  EXPECT_TRUE(list(f).empty());
  // Only the broken meeting is logged; the claimed one is left out silently.
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].rfind(std::string("skipping meeting ") + kB + ": journal meta: ", 0), 0u);
  f.recorder.release_meeting(kA);
  // Once released, the first meeting is listed again, while the broken one stays out.
  EXPECT_EQ(list(f).size(), 1u);
}

TEST(UnsyncedMeetings, AMeetingWithAFifoOrALinkedOwnerIsSkippedNotWaitedFor) {
  RecordingFixture f;
  KeptMeeting a(f.root, kA);
  KeptMeeting b(f.root, kB);
  KeptMeeting c(f.root, kC);
  // This meeting gets no lines, because mkfifo fails on a path that already exists.
  const auto fifo = a.folder() / "segments.jsonl";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  write_bytes(f.root / "someone", "user_1");
  // The link leads to a readable regular file, so the meeting can only be skipped for the link
  // itself.
  std::filesystem::create_symlink(f.root / "someone", b.folder() / "owner");
  LogCapture log;
  // Opening a FIFO for reading blocks until a writer comes. On a thread of its own, such a hang
  // shows up as a timeout and does not stop the test program.
  auto rows = std::async(std::launch::async, [&] { return list(f); });
  // After a timeout the write end is opened briefly to free the blocked reader; otherwise
  // rows.get() below would wait forever.
  if (rows.wait_for(5s) != std::future_status::ready) {
    ADD_FAILURE() << "the listing waits on a FIFO";
    ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));  // lets it go
  }
  const auto listed = rows.get();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].meeting_id, kC);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             std::string("skipping meeting ") + kA + ": journal: segments.jsonl is not a regular file",
                             std::string("skipping meeting ") + kB + ": journal: owner is a symbolic link"}));
}

TEST(MarkMeetingSynced, DeletesOnlyWhatNoOneUses) {
  RecordingFixture f;
  EXPECT_TRUE(mark_meeting_synced_blocking(f.env, kA));  // no folder: nothing to do

  KeptMeeting kept(f.root, kB);
  kept.audio(1, S::Mic);
  ASSERT_TRUE(f.recorder.claim_meeting(kB));
  EXPECT_EQ(mark_meeting_synced_blocking(f.env, kB).error(), "busy");
  f.recorder.release_meeting(kB);
  // The claim is released before this, so the refusal can only come from pending_start, and it has
  // an error of its own.
  f.recorder.with_state([](RecorderState& s) { s.pending_start = kB; });
  EXPECT_EQ(mark_meeting_synced_blocking(f.env, kB).error(), "recording");
  f.recorder.clear_pending_start();
  // Neither refusal may have removed anything; only the accepted call below deletes the folder.
  EXPECT_TRUE(std::filesystem::exists(kept.folder()));
  EXPECT_TRUE(mark_meeting_synced_blocking(f.env, kB));
  EXPECT_FALSE(std::filesystem::exists(kept.folder()));

  ASSERT_TRUE(start_recording_blocking(f.env, f.request(kC)));
  EXPECT_EQ(mark_meeting_synced_blocking(f.env, kC).error(), "recording");
  EXPECT_TRUE(std::filesystem::exists(f.root / kC / "meta.json"));
  EXPECT_TRUE(list(f).empty());  // the live meeting is never listed
  ASSERT_TRUE(stop_recording_blocking(f.env));
}

// A processing thread that outlives the stop: its segment is either in the
// stop's summary whole, or it arrives later into a folder that stays claimed.
TEST(RecordingHandoff, StopSeesSegmentsWholeAndKeepsLateOnesSafe) {
  RecordingFixture f;
  KeptMeeting kept(f.root, kA);
  auto entry = *open_meeting_entry(f.root, kA);
  // The handoff and the session share this journal, so the lines handed off below are the ones the
  // view counts.
  auto journal = std::make_shared<MeetingJournal>(entry);
  auto handoff = std::make_shared<RecordingHandoff>(journal, nullptr);
  auto session = std::make_shared<RecordingSession>(
      RecordingSession::Init{.meeting_id = kA, .journal = journal, .handoff = handoff});

  // A processing thread hands segments off while the stop reads: every read
  // sees as many pending files as queued lines.
  std::thread processing([&] {
    for (uint32_t seq = 1; seq <= 100; ++seq) {
      SegmentRecord line{.seq = seq, .source = SegmentSource::Mic, .end_ms = 3000, .speech_ms = 2800};
      const std::vector<uint8_t> wav(100, 0);
      handoff->hand_off(line, &wav);
    }
  });
  std::pair<size_t, size_t> seen;
  do {
    // Both counts are taken inside one call. If a handoff could slip in between them, the view
    // might see 41 lines and then 42 files.
    seen = handoff->consistent_view(
        [&] { return std::pair(journal->records().size(), list_pending_segments(entry.folder).size()); });
    ASSERT_EQ(seen.first, seen.second);
  } while (seen.first < 100);
  processing.join();

  // The stop ends while a processing thread still runs: the meeting stays
  // claimed until that thread is done.
  handoff->processing_started();
  // Puts the session where finish_stop is expected to take it out again, as the check after the
  // call shows.
  f.recorder.with_state([&](RecorderState& s) { s.finishing.push_back(session); });
  handoff->finish_stop(f.recorder, session);
  EXPECT_TRUE(f.recorder.with_state([](RecorderState& s) { return s.finishing.empty(); }));
  // The session is no longer finishing, yet the meeting is still claimed for the processing that
  // was announced and has not ended.
  EXPECT_EQ(mark_meeting_synced_blocking(f.env, kA).error(), "busy");
  EXPECT_TRUE(list(f).empty());
  // Ending the last processing gives up the claim, so the deletion that was just refused now
  // succeeds.
  handoff->processing_ended();
  EXPECT_TRUE(mark_meeting_synced_blocking(f.env, kA));

  // Without a thread left, nothing stays claimed.
  f.recorder.with_state([&](RecorderState& s) { s.finishing.push_back(session); });
  handoff->finish_stop(f.recorder, session);
  EXPECT_TRUE(f.wait_idle(100ms));
}

TEST(RecordingCommands, MeetingIdsAreCheckedFirst) {
  RecordingFixture f;
  Runtime runtime(1, 1, 2, std::chrono::milliseconds(1000));
  Dispatcher dispatcher(runtime);
  register_recording_commands(dispatcher, f.env);
  // All four commands get the same arguments, and the bad id must be the error even where the user
  // is null and the token empty.
  for (const char* command : {"resume_meeting", "discard_meeting", "mark_meeting_synced", "start_recording"}) {
    SCOPED_TRACE(command);
    // The answer comes through a callback, so the test blocks on a future. A promise can be set
    // only once, hence a new one for each command.
    std::promise<CommandResult> answer;
    Json args = {{"meetingId", "nope"}, {"userId", nullptr}, {"token", ""}, {"captureSystem", false}};
    dispatcher.handle(Invoke{command, args, {}, [&](CommandResult r) { answer.set_value(std::move(r)); }});
    EXPECT_EQ(answer.get_future().get().error(), "invalid_meeting_id");
  }
  std::promise<CommandResult> answer;
  dispatcher.handle(Invoke{"list_unsynced_meetings", Json::object(), {}, [&](CommandResult r) {
                             answer.set_value(std::move(r));
                           }});
  // With nothing kept the answer is an empty array, not null; the refused commands above left no
  // meeting behind.
  EXPECT_EQ(answer.get_future().get().value(), Record::array());
}

}  // namespace
}  // namespace tovarin::testing
