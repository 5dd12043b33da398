/*
 * Moves jobs between the side that queues them, the side that finishes them and the paths that
 * wait, stop or exit, all through the worker's mutex and one wake signal. Functions that write to
 * disk first take or copy the jobs under the lock and write with it released, so the queue may
 * have changed by the time they lock again. A job leaves the queue when it is finished, dropped
 * for the memory bound or found impossible to save.
 */
#include "transcribe/upload_queue.h"

#include <algorithm>

#include "journal/unicode_text.h"
#include "util/log.h"

namespace tovarin {

namespace {
constexpr const char* kAudioDropped = "Could not save audio to this computer (disk full or not writable).";
constexpr auto kDrainStep = std::chrono::milliseconds(250);
}  // namespace

std::shared_ptr<UploadWorker> new_upload_worker(UploaderEnv env, std::string meeting_id,
                                                std::optional<std::string_view> owner,
                                                std::shared_ptr<MeetingJournal> journal, PromptContexts prompts) {
  auto worker = std::make_shared<UploadWorker>();
  worker->env = std::move(env);
  worker->meeting_id = std::move(meeting_id);
  // Trimmed like the user id in the credential store, which compares an owner byte for byte.
  worker->owner = owner ? std::string(trim_unicode_whitespace(*owner)) : std::string();
  worker->journal = std::move(journal);
  worker->state.prompts = std::move(prompts);
  return worker;
}

SegmentRecord failed_segment_record(const UploadJob& job, std::string error) {
  return failed_segment_record(job.seq, job.source, job.start_ms, job.end_ms, job.speech_ms, std::move(error));
}

void enqueue_upload(UploadWorker& worker, UploadJob job) {
  std::optional<UploadJob> dropped;
  {
    std::lock_guard lock(worker.mutex);
    auto& jobs = worker.state.jobs;
    jobs.push_back(std::move(job));
    const auto in_memory = static_cast<size_t>(
        std::count_if(jobs.begin(), jobs.end(), [](const UploadJob& j) { return j.audio != nullptr; }));
    if (in_memory > MAX_JOBS_AUDIO_IN_MEMORY) {
      // The oldest job holding audio, never the one in flight.
      auto it = jobs.begin();
      // Reached at the earliest with the 226th job holding audio. The job just pushed makes the
      // queue non-empty, so stepping past the front stays in range.
      if (worker.state.busy) ++it;
      it = std::find_if(it, jobs.end(), [](const UploadJob& j) { return j.audio != nullptr; });
      if (it != jobs.end()) {
        dropped = std::move(*it);
        jobs.erase(it);
        worker.state.last_error = kAudioDropped;
      }
    }
  }
  // The record is written with the queue unlocked: no file I/O under it.
  if (dropped) append_segment_record(*worker.journal, failed_segment_record(*dropped, kAudioDropped));
  worker.wake.notify_all();
}

void close_upload_queue(UploadWorker& worker) {
  {
    std::lock_guard lock(worker.mutex);
    worker.state.closed = true;
  }
  worker.wake.notify_all();
}

bool wait_upload_queue_drained(UploadWorker& worker, Clock& clock, Duration limit) {
  const Instant deadline = clock.now() + limit;
  std::unique_lock lock(worker.mutex);
  for (;;) {
    if (worker.state.jobs.empty() && !worker.state.busy) return true;
    // No further progress is expected after a stop or exit, so jobs left over mean false at once,
    // whatever `busy` says.
    if (worker.stop.load() || worker.exited.load()) return worker.state.jobs.empty();
    const Instant now = clock.now();
    if (now >= deadline) return false;
    // Waits in steps of at most 250 ms, so the two atomics are tested again even without a
    // wake-up. With a limit of 600 ms and no wake-up, the steps end at 250, 500 and 600 ms.
    clock.wait_until(worker.wake, lock, std::min(deadline, now + kDrainStep));
  }
}

void request_upload_stop(UploadWorker& worker) {
  worker.stop.exchange(true);
  // Taking the mutex orders the flag before a waiter's next test, so a waiter
  // between its test and its wait cannot miss the wake-up.
  { std::lock_guard lock(worker.mutex); }
  worker.wake.notify_all();
}

void persist_queued_audio(UploadWorker& worker) {
  std::vector<UploadJob> held;
  {
    std::lock_guard lock(worker.mutex);
    for (const auto& job : worker.state.jobs) {
      // The copy shares the audio through its shared_ptr, which keeps the bytes alive for the
      // write even if the job leaves the queue meanwhile.
      if (job.audio) held.push_back(job);
    }
  }
  std::vector<uint32_t> lost;
  for (const auto& job : held) {
    auto written = write_pending_audio(worker.journal->entry(), job.seq, job.source, *job.audio);
    if (!written) {
      log_line("could not write pending audio " + std::to_string(job.seq) + ": " + written.error());
      lost.push_back(job.seq);
    }
  }
  if (lost.empty()) return;
  {
    std::lock_guard lock(worker.mutex);
    // Jobs are looked up again by seq, because the queue was unlocked during the writes and may
    // have gained or lost some.
    std::erase_if(worker.state.jobs, [&](const UploadJob& job) {
      return job.audio && std::find(lost.begin(), lost.end(), job.seq) != lost.end();
    });
  }
  worker.wake.notify_all();
}

void finish_front_job(UploadWorker& worker, uint32_t seq) {
  {
    std::lock_guard lock(worker.mutex);
    auto& jobs = worker.state.jobs;
    // The front may no longer be this job, for instance after persist_queued_audio took it out:
    // finishing seq 7 with 8 in front must leave 8 queued.
    if (!jobs.empty() && jobs.front().seq == seq) jobs.pop_front();
    worker.state.busy = false;
  }
  worker.wake.notify_all();
}

void notify_queue(UploadWorker& worker) {
  {
    std::lock_guard lock(worker.mutex);
    worker.state.busy = false;
  }
  worker.wake.notify_all();
}

std::vector<uint32_t> in_memory_job_seqs(UploadWorker& worker) {
  std::lock_guard lock(worker.mutex);
  std::vector<uint32_t> seqs;
  for (const auto& job : worker.state.jobs) {
    // A job saved by persist_queued_audio is still listed, since its audio pointer stays set.
    if (job.audio) seqs.push_back(job.seq);
  }
  return seqs;
}

std::optional<std::string> upload_last_error(UploadWorker& worker) {
  std::lock_guard lock(worker.mutex);
  return worker.state.last_error;
}

}  // namespace tovarin
