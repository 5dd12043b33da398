// The upload queue of one meeting being recorded or resumed: what the recorder,
// the stop, resume and exit paths and the meeting's uploader thread share.
//
// Locks: `UploadWorker::mutex` guards `state` and is held only for short,
// non-blocking work; no file I/O happens under it, so the journal's locks are
// never taken while it is held. Every change of `jobs`, `closed` or `busy`, and
// every stop request, wakes all waiters of `wake`. `stop` and `exited` are
// atomics read without the mutex.
//
// The job in flight stays at the front of `jobs` with `busy` set until it is
// finished, so a drain wait keeps waiting for it and the in-memory bound never
// removes it.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "journal/journal.h"
#include "util/clock.h"
#include "transcribe/credentials.h"
#include "transcribe/transcribe_request.h"
#include "util/events.h"
#include "util/json.h"

namespace tovarin {

// At most this many queued jobs keep their audio in memory (when the disk
// refused their pending files); one more drops the oldest of them.
inline constexpr size_t MAX_JOBS_AUDIO_IN_MEMORY = 225;

// One segment waiting for transcription.
struct UploadJob {
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;
  // The segment's whole WAV when its pending file could not be written; none
  // when the audio lies in the pending folder.
  std::shared_ptr<const std::string> audio;
  uint32_t seq = 0;
  uint32_t speech_ms = 0;
  SegmentSource source = SegmentSource::Mic;
};

// The recent transcript of one speaker group: "you" and "mic" together (index
// 0), "others" apart (index 1).
struct PromptContext {
  std::optional<uint64_t> last_end_ms;
  std::string text;  // at most 1000 characters
  bool operator==(const PromptContext&) const = default;
};
using PromptContexts = std::array<PromptContext, 2>;

inline size_t prompt_group(SegmentSource source) { return source == SegmentSource::Others ? 1 : 0; }

struct UploadQueueState {
  PromptContexts prompts;
  std::deque<UploadJob> jobs;  // front: the next job, kept there while in flight
  std::optional<std::string> last_error;
  std::map<uint32_t, uint32_t> retry_counts;
  std::optional<std::string> last_status;  // the last "transcribe-status" state sent
  bool closed = false;
  bool busy = false;  // the front job is in flight
};

using TranscribeFn = std::function<TranscribeOutcome(std::string_view wav, uint32_t speech_ms,
                                                     std::string_view prompt, std::string_view token)>;

// What the uploader reaches outside its worker: the page, the credentials, the
// clock of its long waits and the transcription request.
struct UploaderEnv {
  EmitEvent emit;
  UploadCredentialStore* credentials = &UPLOAD_CREDENTIALS();
  Clock* clock = &real_clock();
  TranscribeFn transcribe = transcribe_segment;
};

struct UploadWorker {
  UploaderEnv env;
  std::string meeting_id;
  std::string owner;  // trimmed; empty when none
  std::shared_ptr<MeetingJournal> journal;

  std::mutex mutex;
  UploadQueueState state;  // under `mutex`
  std::condition_variable wake;
  std::atomic<bool> stop{false};    // never cleared
  std::atomic<bool> exited{false};  // the uploader thread has ended
};

std::shared_ptr<UploadWorker> new_upload_worker(UploaderEnv env, std::string meeting_id,
                                                std::optional<std::string_view> owner,
                                                std::shared_ptr<MeetingJournal> journal, PromptContexts prompts);

void enqueue_upload(UploadWorker& worker, UploadJob job);
void close_upload_queue(UploadWorker& worker);
// True once the queue is empty and idle; answers early when the uploader has
// ended or was told to stop (whether the queue is empty), false once `limit`
// has passed on `clock`.
bool wait_upload_queue_drained(UploadWorker& worker, Clock& clock, Duration limit);
// Sets `stop` and wakes every waiter.
void request_upload_stop(UploadWorker& worker);
// Writes the in-memory audio of every queued job to the pending folder; the
// jobs stay queued. A job whose audio cannot be written is logged and taken out
// of the queue: its audio ends with the process, so it must not be counted as
// still pending.
void persist_queued_audio(UploadWorker& worker);
// Removes the front job when its seq is `seq`; clears `busy` in every case.
void finish_front_job(UploadWorker& worker, uint32_t seq);
// Clears `busy` and wakes every waiter; the front job stays.
void notify_queue(UploadWorker& worker);

std::vector<uint32_t> in_memory_job_seqs(UploadWorker& worker);
std::optional<std::string> upload_last_error(UploadWorker& worker);

SegmentRecord failed_segment_record(const UploadJob& job, std::string error);

}  // namespace tovarin
