/*
 * Tests the upload queue's own rules without an uploader thread: how much audio it holds in
 * memory, how waiting for it to drain ends, how a job leaves it, and how audio is written to the
 * pending folder. Jobs are built by hand, with or without audio, and the tests then look at the
 * queue, the journal's records and the files. As nothing uploads, a test sets busy and exited
 * itself where it needs the state of a running uploader. The last test covers the prompt text
 * carried from one segment to the next.
 */
#include "transcribe/upload_queue.h"

#include <gtest/gtest.h>

#include <thread>

#include "transcribe/uploader.h"
#include "transcribe/worker_fixture.h"

namespace tovarin {
namespace {

using testing::LogCapture;
using testing::WorkerFixture;

// Fails the test when called, but still has to return an outcome; a retry records nothing as done.
TranscribeFn never_called() {
  return [](std::string_view, uint32_t, std::string_view, std::string_view) {
    ADD_FAILURE() << "no upload expected";
    return TranscribeOutcome::retry("x");
  };
}

// The audio differs by seq, so a test can tell from a file's bytes which job it came from.
UploadJob memory_job(uint32_t seq) {
  UploadJob job;
  job.seq = seq;
  job.audio = std::make_shared<const std::string>("RIFF" + std::to_string(seq));
  return job;
}

// Without audio the job stands for a segment whose audio is already on disk, and does not count
// towards the memory limit.
UploadJob file_job(uint32_t seq) {
  UploadJob job;
  job.seq = seq;
  return job;
}

// Locks worker.mutex itself, so the caller must not hold it.
std::vector<uint32_t> queued_seqs(UploadWorker& worker) {
  std::lock_guard lock(worker.mutex);
  std::vector<uint32_t> seqs;
  for (const auto& job : worker.state.jobs) seqs.push_back(job.seq);
  return seqs;
}

TEST(UploadQueue, BoundsAudioHeldInMemory) {
  WorkerFixture f;
  auto worker = f.worker(never_called());
  for (uint32_t seq = 0; seq < 300; ++seq) enqueue_upload(*worker, file_job(1000 + seq));  // never counted
  for (uint32_t seq = 0; seq < MAX_JOBS_AUDIO_IN_MEMORY; ++seq) enqueue_upload(*worker, memory_job(seq));
  EXPECT_EQ(in_memory_job_seqs(*worker).size(), MAX_JOBS_AUDIO_IN_MEMORY);
  EXPECT_EQ(upload_last_error(*worker), std::nullopt);

  // One job more than the limit: seq 0 gives way, so the in-memory list starts at 1 and the total
  // stays the same.
  enqueue_upload(*worker, memory_job(500));
  const auto seqs = in_memory_job_seqs(*worker);
  ASSERT_EQ(seqs.size(), MAX_JOBS_AUDIO_IN_MEMORY);
  EXPECT_EQ(seqs.front(), 1u);  // the oldest in-memory job went
  EXPECT_EQ(queued_seqs(*worker).size(), 300 + MAX_JOBS_AUDIO_IN_MEMORY);
  const char* text = "Could not save audio to this computer (disk full or not writable).";
  EXPECT_EQ(upload_last_error(*worker), text);
  // The dropped job does not vanish silently: the journal gets a failed record for seq 0 with the
  // same text as the last error.
  const auto records = read_segment_records(f.entry.folder).value();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records.at(0).status, SegmentStatus::Failed);
  EXPECT_EQ(records.at(0).error, text);

  // The job in flight is never the one removed.
  WorkerFixture g;
  auto busy = g.worker(never_called());
  for (uint32_t seq = 0; seq < MAX_JOBS_AUDIO_IN_MEMORY; ++seq) enqueue_upload(*busy, memory_job(seq));
  // busy marks the front job, seq 0, as being uploaded. The next oldest, seq 1, goes instead,
  // which leaves 0, 2, 3 and so on.
  busy->state.busy = true;
  enqueue_upload(*busy, memory_job(900));
  EXPECT_EQ(queued_seqs(*busy).front(), 0u);
  EXPECT_EQ(in_memory_job_seqs(*busy)[1], 2u);
}

TEST(UploadQueue, DrainWaitAnswersInTime) {
  WorkerFixture f;
  fakes::FakeClock& clock = f.clock;
  auto held = clock.hold();  // time moves only while the drain waits
  auto worker = f.worker(never_called());
  auto start = clock.now();
  // Nothing is queued or in flight, so the answer comes without the clock moving.
  EXPECT_TRUE(wait_upload_queue_drained(*worker, clock, std::chrono::seconds(5)));  // empty and idle
  EXPECT_EQ(clock.now(), start);

  enqueue_upload(*worker, file_job(1));
  start = clock.now();
  EXPECT_FALSE(wait_upload_queue_drained(*worker, clock, std::chrono::milliseconds(600)));
  EXPECT_EQ(clock.now() - start, std::chrono::milliseconds(600));

  // Finished elsewhere during the wait: answered as soon as it happens.
  std::thread finisher(clock.adopt([&] {
    // Fake time, on a thread the clock has adopted: the job is finished 100 ms into the wait
    // below.
    clock.sleep_for(std::chrono::milliseconds(100));
    finish_front_job(*worker, 1);
  }));
  start = clock.now();
  EXPECT_TRUE(wait_upload_queue_drained(*worker, clock, std::chrono::seconds(5)));
  EXPECT_GE(clock.now() - start, std::chrono::milliseconds(100));
  // The wait may notice the change one poll step late, but no later.
  EXPECT_LE(clock.now() - start, std::chrono::milliseconds(100) + fakes::FakeClock::kConditionPoll);
  finisher.join();

  enqueue_upload(*worker, file_job(2));
  // With the uploader gone, job 2 can never finish, so the wait gives up at once instead of using
  // its five seconds.
  worker->exited = true;
  start = clock.now();
  EXPECT_FALSE(wait_upload_queue_drained(*worker, clock, std::chrono::seconds(5)));  // uploader gone
  EXPECT_EQ(clock.now(), start);
}

TEST(UploadQueue, FinishingAnotherSeqOnlyClearsBusy) {
  WorkerFixture f;
  auto worker = f.worker(never_called());
  enqueue_upload(*worker, file_job(1));
  enqueue_upload(*worker, file_job(2));
  worker->state.busy = true;
  // Seq 2 is not at the front, so no job may be removed; the flag is cleared all the same, or the
  // queue would look busy for ever.
  finish_front_job(*worker, 2);
  EXPECT_EQ(queued_seqs(*worker), (std::vector<uint32_t>{1, 2}));
  EXPECT_FALSE(worker->state.busy);
  finish_front_job(*worker, 1);
  EXPECT_EQ(queued_seqs(*worker), (std::vector<uint32_t>{2}));
}

TEST(UploadQueue, PersistsInMemoryAudioAndDropsWhatCannotBeKept) {
  WorkerFixture f;
  auto worker = f.worker(never_called());
  enqueue_upload(*worker, file_job(1));
  // A job without audio has nothing to write, so the folder stays empty.
  persist_queued_audio(*worker);
  EXPECT_TRUE(list_pending_segments(f.entry.folder).empty());

  enqueue_upload(*worker, memory_job(2));
  persist_queued_audio(*worker);
  persist_queued_audio(*worker);  // the second write replaces the first
  EXPECT_EQ(testing::read_bytes(f.pending(2)), "RIFF2");
  EXPECT_EQ(in_memory_job_seqs(*worker), std::vector<uint32_t>{2});  // still queued with its audio

  // The pending folder is gone: the audio cannot be kept, so it must not be
  // counted as pending any more.
  std::filesystem::remove_all(f.entry.folder / "pending");
  enqueue_upload(*worker, memory_job(3));
  // Starts after the last enqueue, so the lines compared below come from persisting alone.
  LogCapture log;
  persist_queued_audio(*worker);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"could not write pending audio 2: journal: pending folder is gone",
                                                   "could not write pending audio 3: journal: pending folder is gone"}));
  // Jobs 2 and 3 are dropped, the earlier success of 2 notwithstanding, as its file went with the
  // folder. Job 1 has no audio to write and stays.
  EXPECT_TRUE(in_memory_job_seqs(*worker).empty());
  EXPECT_EQ(queued_seqs(*worker), std::vector<uint32_t>{1});
}

TEST(PromptContext, TailsNeverStartInsideAWord) {
  std::string words;
  while (words.size() < 250) words += words.empty() ? "word" : " word";
  // The loop stops at 51 words, 51 * 4 + 50 = 254 characters; the cut to 250 takes off the last
  // word and leaves its blank at the end.
  words.resize(250);  // 250 characters of four-letter words and single spaces
  const std::string tail = prompt_tail(words, 200);
  EXPECT_LE(tail.size(), 200u);
  EXPECT_TRUE(tail.starts_with("word ")) << tail;

  // With no blank to cut at, the tail keeps all 200 characters rather than nothing.
  const std::string solid(250, 'x');
  EXPECT_EQ(prompt_tail(solid, 200), std::string(200, 'x'));

  // In "ab cd efg hi" the last five characters are "fg hi"; the piece "fg" is dropped and "hi"
  // stays. The accented letters take two bytes each in UTF-8, so the three kept are six bytes.
  const struct {
    const char* text;
    size_t n;
    const char* tail;
  } cases[] = {
      {"  short  ", 200, "short"},
      {"abc def", 3, "def"},       // cut right after a blank
      {"abc def", 4, "def"},       // tail begins with the blank
      {"abc defgh", 4, "efgh"},    // one word only: kept whole
      {"ab cd efg hi", 5, "hi"},   // cut inside "efg"
      {"\u00e9\u00e9 \u00e9\u00e9\u00e9", 3, "\u00e9\u00e9\u00e9"},  // characters, not bytes
  };
  for (const auto& c : cases) EXPECT_EQ(prompt_tail(c.text, c.n), c.tail) << c.text << " " << c.n;

  PromptContexts prompts;
  add_prompt_context(prompts, SegmentSource::Mic, 900, "  ");
  EXPECT_EQ(prompts[0], PromptContext{});  // blank text changes nothing
  add_prompt_context(prompts, SegmentSource::You, 900, " Hello ");
  add_prompt_context(prompts, SegmentSource::Mic, 500, "again");
  add_prompt_context(prompts, SegmentSource::Others, 700, "them");
  // Mic and You share the first context and Others has the second. Texts are trimmed and joined by
  // one blank, and the end time keeps its highest value: 500 after 900 leaves 900.
  EXPECT_EQ(prompts[0], (PromptContext{900, "Hello again"}));
  EXPECT_EQ(prompts[1], (PromptContext{700, "them"}));
  for (int i = 0; i < 300; ++i) add_prompt_context(prompts, SegmentSource::Mic, 1000 + i, "lorem");
  EXPECT_LE(prompts[0].text.size(), CONTEXT_CHARS);
  // Dropping a cut-off "lorem" costs a few characters at most, so the text stays just under the
  // limit. The older "Hello again" has been pushed out.
  EXPECT_GT(prompts[0].text.size(), CONTEXT_CHARS - 10);
  EXPECT_TRUE(prompts[0].text.starts_with("lorem"));
  EXPECT_EQ(prompts[0].last_end_ms, 1299u);
}

}  // namespace
}  // namespace tovarin
