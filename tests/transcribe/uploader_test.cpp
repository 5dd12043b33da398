// The uploader's own rules, with a scripted transcription step in place of the
// request (the request itself is exercised against the stub service).
#include "transcribe/uploader.h"

#include <gtest/gtest.h>

#include <deque>
#include <future>

#include "transcribe/worker_fixture.h"

namespace tovarin {
namespace {

using testing::WorkerFixture;
using Src = SegmentSource;

// What one request was given. The strings are copies, because the callback receives views that
// need not outlive the call.
struct Call {
  uint32_t speech_ms;
  std::string prompt;
  std::string token;
};

// Answers from a script (the last answer repeats) and remembers every call.
class Script {
 public:
  // Needs at least one answer: the callback reads front() without a check, which is undefined on
  // an empty deque.
  explicit Script(std::deque<TranscribeOutcome> answers) : answers_(std::move(answers)) {}
  // The callable keeps a bare pointer to this Script, so the Script must stay alive until the
  // uploader thread has ended. The lock is there because that thread records calls while the test
  // may be reading them.
  TranscribeFn fn() {
    return [this](std::string_view, uint32_t speech_ms, std::string_view prompt, std::string_view token) {
      std::lock_guard lock(mutex_);
      calls_.push_back({speech_ms, std::string(prompt), std::string(token)});
      TranscribeOutcome next = answers_.front();
      // The last answer is never popped, so {fail, fail, ok} gives ok to the third call and to
      // every later one.
      if (answers_.size() > 1) answers_.pop_front();
      return next;
    };
  }
  std::vector<Call> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // The seqs tried, in order (the fixture's speech_ms is 1000 + seq).
  std::vector<uint32_t> seqs() {
    // Takes no lock of its own: calls() locks and returns a copy, and locking the same std::mutex
    // twice on one thread is undefined.
    std::vector<uint32_t> out;
    for (const auto& c : calls()) out.push_back(c.speech_ms - 1000);
    return out;
  }

 private:
  std::mutex mutex_;
  std::deque<TranscribeOutcome> answers_;
  std::vector<Call> calls_;
};

// Close the queue before calling this, or the thread has no reason to end. The caller keeps its
// own pointer, since the share is moved away and `worker` is still read afterwards. A failed
// ASSERT here leaves only this helper, so the calling test goes on.
void run_to_end(UploadWorker& worker, std::shared_ptr<UploadWorker> share) {
  ASSERT_TRUE(spawn_uploader(std::move(share)));
  ASSERT_TRUE(wait_upload_queue_drained(worker, real_clock(), std::chrono::seconds(20)));
  // A drained queue does not yet mean an ended thread, so the flag is polled in real time, with at
  // most 2000 sleeps of 1 ms.
  for (int i = 0; i < 2000 && !worker.exited; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(worker.exited);
}

TEST(Uploader, WorksOffAClosedQueueThenEnds) {
  WorkerFixture f;
  Script script({TranscribeOutcome::transcribed("one", false), TranscribeOutcome::transcribed("two", false)});
  auto worker = f.worker(script.fn());
  enqueue_upload(*worker, f.hand_off(0, Src::You, 0, 900));
  // The start of 500 replaces the fixture's default, which would be 1000 for seq 1.
  enqueue_upload(*worker, f.hand_off(1, Src::Others, 500, 1500));
  close_upload_queue(*worker);
  run_to_end(*worker, worker);

  const auto records = read_segment_records(f.entry.folder).value();
  EXPECT_EQ(records.at(0).text, "one");
  EXPECT_EQ(records.at(1).text, "two");
  EXPECT_TRUE(list_pending_segments(f.entry.folder).empty());
  // The journal's copy in memory must match what was just read back from the file.
  EXPECT_EQ(f.journal->records(), records);
  const auto segments = f.events.named("transcript-segment");
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(to_compact_text(segments[1]),
            R"({"meeting_id":"6a1f0c2e-0000-4000-8000-0000000000aa","seq":1,"source":"others","start_ms":500,)"
            R"("end_ms":1500,"text":"two"})");
  const auto statuses = f.events.named("transcribe-status");
  ASSERT_EQ(statuses.size(), 1u);  // "ok" twice: sent once
  // Both jobs were queued before the thread started, so a count of 1 places this event after the
  // first answer, with the second job still waiting.
  EXPECT_EQ(to_compact_text(statuses[0]),
            R"({"meeting_id":"6a1f0c2e-0000-4000-8000-0000000000aa","state":"ok","queued":1,"message":""})");

  // An empty closed queue ends the thread at once.
  auto idle = f.worker(script.fn());
  close_upload_queue(*idle);
  run_to_end(*idle, idle);
}

TEST(Uploader, MovesAJobThatKeepsFailingBehindTheOthers) {
  const auto fail = TranscribeOutcome::retry("Transcription error (HTTP 503)");
  const auto ok = TranscribeOutcome::transcribed("fine", false);
  {
    WorkerFixture f;
    Script script({fail, fail, ok});
    auto worker = f.worker(script.fn());
    for (uint32_t seq = 1; seq <= 3; ++seq) enqueue_upload(*worker, f.hand_off(seq));
    close_upload_queue(*worker);
    run_to_end(*worker, worker);
    // Job 1 uses up both failures at the front, then the queue 1, 2, 3 becomes 2, 3, 1. The
    // repeated last answer serves the remaining three calls.
    EXPECT_EQ(script.seqs(), (std::vector<uint32_t>{1, 1, 2, 3, 1}));
    // Two failures with changing text, then success: one "retrying", one "ok".
    std::vector<std::string> states;
    for (const auto& s : f.events.named("transcribe-status")) states.push_back(s["state"]);
    EXPECT_EQ(states, (std::vector<std::string>{"retrying", "ok"}));
  }
  {
    WorkerFixture f;
    // The middle failure differs in text. If each new message sent a status, the count below would
    // be 4 instead of 2.
    Script script({fail, TranscribeOutcome::retry("other text"), fail, ok});
    auto worker = f.worker(script.fn());
    enqueue_upload(*worker, f.hand_off(1));
    close_upload_queue(*worker);
    run_to_end(*worker, worker);
    EXPECT_EQ(script.seqs(), (std::vector<uint32_t>{1, 1, 1, 1}));  // alone: stays at the front
    EXPECT_EQ(f.events.named("transcribe-status").size(), 2u);
  }
}

TEST(Uploader, FilteredAndRejectedSegmentsAreFinal) {
  WorkerFixture f;
  // An empty text with the filtered flag set is still a success: its record has status "ok" and no
  // text.
  Script script({TranscribeOutcome::transcribed("", true),
                 TranscribeOutcome::rejected("Transcription rejected this segment (413): no reason given")});
  auto worker = f.worker(script.fn());
  enqueue_upload(*worker, f.hand_off(0));
  enqueue_upload(*worker, f.hand_off(1));
  close_upload_queue(*worker);
  run_to_end(*worker, worker);
  // The times are the fixture's defaults for seq 0: start 0, end 0 + 800, speech 1000 + 0.
  EXPECT_EQ(segment_record_line(read_segment_records(f.entry.folder).value().at(0)),
            R"({"seq":0,"source":"mic","start_ms":0,"end_ms":800,"speech_ms":1000,"status":"ok","filtered":true})"
            "\n");
  const auto rejected = read_segment_records(f.entry.folder).value().at(1);
  EXPECT_EQ(rejected.status, SegmentStatus::Failed);
  EXPECT_EQ(rejected.error, "Transcription rejected this segment (413): no reason given");
  EXPECT_TRUE(list_pending_segments(f.entry.folder).empty());
  EXPECT_TRUE(f.events.named("transcript-segment").empty());
  // Neither outcome leaves words behind that a later prompt could use.
  EXPECT_EQ(worker->state.prompts, PromptContexts{});
  EXPECT_EQ(upload_last_error(*worker), rejected.error);
}

TEST(Uploader, PromptsFollowEachSpeakerGroupAndRestartAfterAPause) {
  WorkerFixture f;
  // One distinct answer for each job, taken in queue order, so a prompt shows exactly which
  // earlier segment it came from.
  Script script({TranscribeOutcome::transcribed("alpha", false), TranscribeOutcome::transcribed("beta", false),
                 TranscribeOutcome::transcribed("gamma", false), TranscribeOutcome::transcribed("delta", false),
                 TranscribeOutcome::transcribed("epsilon", false)});
  auto worker = f.worker(script.fn());
  enqueue_upload(*worker, f.hand_off(0, Src::Mic, 0, 1000));
  enqueue_upload(*worker, f.hand_off(1, Src::Others, 2000, 3000));
  // The pause runs from the end of the previous segment in the group to the start of this one:
  // 5000 - 1000 = 4000 ms.
  enqueue_upload(*worker, f.hand_off(2, Src::Mic, 5000, 6000));     // 4 s after "alpha"
  enqueue_upload(*worker, f.hand_off(3, Src::Mic, 16000, 17000));   // exactly 10 s after: afresh
  // Measured from the end of "beta" at 3000, not from the Mic segment that was uploaded just
  // before and ends at 17000.
  enqueue_upload(*worker, f.hand_off(4, Src::Others, 9000, 9500));  // 6 s after "beta"
  close_upload_queue(*worker);
  run_to_end(*worker, worker);
  std::vector<std::string> prompts;
  for (const auto& c : script.calls()) prompts.push_back(c.prompt);
  // "beta" reaches the last call although "gamma" and "delta" were answered in between, so each
  // group keeps its own context. The fourth prompt is empty although "gamma" was there to use.
  EXPECT_EQ(prompts, (std::vector<std::string>{"", "", "alpha", "", "beta"}));
}

TEST(Uploader, AStopDuringARequestKeepsItsResultButSendsNoSegment) {
  WorkerFixture f;
  // The two promises pin the stop to the middle of a request: `entered` tells the test that the
  // request has begun, and `release` lets it return.
  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  auto worker = f.worker([&](std::string_view, uint32_t, std::string_view, std::string_view) {
    // Works for one call only: a second set_value on the same promise throws, so this callback
    // cannot serve the second job.
    entered.set_value();
    released.wait();
    return TranscribeOutcome::transcribed("late words", false);
  });
  enqueue_upload(*worker, f.hand_off(0));
  enqueue_upload(*worker, f.hand_off(1));
  // Started directly rather than through run_to_end, because the test has to act while the request
  // is open. The queue is never closed, so the stop alone ends the thread.
  ASSERT_TRUE(spawn_uploader(worker));
  entered.get_future().wait();
  // Must come before the release, otherwise the request could finish before the stop and its
  // segment event would be sent.
  request_upload_stop(*worker);
  release.set_value();
  for (int i = 0; i < 2000 && !worker->exited; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(worker->exited);
  const auto records = read_segment_records(f.entry.folder).value();
  EXPECT_EQ(records.at(0).text, "late words");
  EXPECT_EQ(records.at(1).status, SegmentStatus::Queued);  // never tried
  EXPECT_FALSE(std::filesystem::exists(f.pending(0)));
  EXPECT_TRUE(std::filesystem::exists(f.pending(1)));
  EXPECT_TRUE(f.events.named("transcript-segment").empty());
  EXPECT_EQ(in_memory_job_seqs(*worker), std::vector<uint32_t>{});
}

TEST(Uploader, KeepsTheAudioWhenTheFinalRecordCannotBeWritten) {
  WorkerFixture f;
  Script script({TranscribeOutcome::transcribed("words", false)});
  auto worker = f.worker(script.fn());
  enqueue_upload(*worker, f.hand_off(0));
  // Unlike hand_off, this writes neither a journal line nor a pending WAV: the audio exists only
  // in the job.
  UploadJob in_memory;
  in_memory.seq = 1;
  in_memory.speech_ms = 1001;
  in_memory.audio = std::make_shared<const std::string>(WorkerFixture::wav_bytes(1));
  enqueue_upload(*worker, in_memory);
  // segments.jsonl turned into a folder: every append fails.
  std::filesystem::remove(f.entry.folder / "segments.jsonl");
  // Swapped only after hand_off, which needs a working file to append its own line. The old file
  // has to go first, as a directory cannot be created over it.
  std::filesystem::create_directory(f.entry.folder / "segments.jsonl");
  close_upload_queue(*worker);
  // Starts after the set-up, so the count below covers the run alone.
  testing::LogCapture log;
  run_to_end(*worker, worker);
  EXPECT_EQ(log.lines().size(), 2u);
  EXPECT_TRUE(std::filesystem::exists(f.pending(0)));  // still there for a resume
  // Nothing had written this file before the run, so the uploader itself must have saved it.
  EXPECT_EQ(testing::read_bytes(f.pending(1)), WorkerFixture::wav_bytes(1));  // memory-only audio kept on disk
  EXPECT_EQ(f.journal->records().at(0).status, SegmentStatus::Ok);  // this run's summary knows the text
}

TEST(Uploader, APendingFileThatIsALinkIsNeitherSentNorRemoved) {
  WorkerFixture f;
  Script script({TranscribeOutcome::transcribed("leaked", false)});
  testing::LogCapture log;
  auto worker = f.worker(script.fn());
  UploadJob job = f.hand_off(0);
  const auto outside = f.dir.path() / "private.wav";
  // Samples for seq 9 differ from those of seq 0, so the final comparison can tell the outside
  // file from the segment's own audio.
  testing::write_bytes(outside, WorkerFixture::wav_bytes(9));
  // hand_off has already put a real WAV here, and create_symlink throws if the path exists.
  std::filesystem::remove(f.pending(0));
  std::filesystem::create_symlink(outside, f.pending(0));
  enqueue_upload(*worker, job);
  close_upload_queue(*worker);
  run_to_end(*worker, worker);

  EXPECT_TRUE(script.calls().empty());
  const auto record = read_segment_records(f.entry.folder).value().at(0);
  EXPECT_EQ(record.status, SegmentStatus::Failed);
  EXPECT_EQ(record.error, "Audio for a segment is missing on this computer: 0-mic.wav is a symbolic link");
  EXPECT_TRUE(std::filesystem::is_symlink(f.pending(0)));
  EXPECT_EQ(testing::read_bytes(outside), WorkerFixture::wav_bytes(9));
  EXPECT_EQ(log.lines().size(), 1u);
}

TEST(Uploader, WaitsForTheOwnersTokenAndEndsWhenTheMeetingIsGone) {
  WorkerFixture f;
  Script script({TranscribeOutcome::transcribed("mine", false)});
  // A token is present but belongs to another account, so the wait below is about whose token it
  // is, not about having none.
  f.credentials.set("other-token", "someone-else");
  auto held = f.clock.hold();  // the wait for the owner lasts until the test signs them in
  // The spaces around the id are deliberate: it must still match the "owner-1" that signs in
  // later.
  auto worker = f.worker(script.fn(), " owner-1 ");
  enqueue_upload(*worker, f.hand_off(0));
  // The queue stays open, so the thread outlives its first job and is still there to take the
  // orphan.
  ASSERT_TRUE(spawn_uploader(worker));
  ASSERT_TRUE(f.wait_for_event("transcribe-status"));
  const auto first = f.events.named("transcribe-status")[0];
  EXPECT_EQ(first["state"], "auth");
  EXPECT_EQ(first["message"], "Waiting for the account that recorded this meeting to sign in.");
  EXPECT_TRUE(script.calls().empty());
  f.credentials.set("owner-token", "owner-1");
  ASSERT_TRUE(f.wait_for_event("transcript-segment"));
  EXPECT_EQ(script.calls().at(0).token, "owner-token");

  // The meeting deleted under a queued job: the thread ends, recording nothing.
  ASSERT_TRUE(delete_meeting_journal(f.entry));
  UploadJob orphan;
  orphan.seq = 1;
  enqueue_upload(*worker, orphan);
  // No stop was requested and the queue was never closed, so the thread can end only because the
  // meeting is gone.
  EXPECT_TRUE(f.run_until([&] { return worker->exited.load(); }));
  EXPECT_EQ(script.calls().size(), 1u);
}

}  // namespace
}  // namespace tovarin
