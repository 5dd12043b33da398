/*
 * Runs one meeting's upload loop. Each upload_pass copies the front job, gets a token and the
 * audio, builds a prompt from earlier text, sends the request and acts on the outcome;
 * uploader_thread repeats passes until one answers Exit, carrying the two failure counters between
 * them. A job stays queued until an outcome settles it, so a pass cut short by missing credentials
 * meets it again. Queue, prompts, retry counts and last error are shared under worker.mutex, which
 * this code releases before journal writes, the request and emits.
 */
#include "transcribe/uploader.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "journal/file_ops.h"
#include "journal/unicode_text.h"
#include "util/log.h"
#include "util/saturating.h"
#include "util/thread.h"

namespace tovarin {

namespace {

constexpr const char* kWaitingForOwner = "Waiting for the account that recorded this meeting to sign in.";
constexpr const char* kAudioMissing = "Audio for a segment is missing on this computer: ";

// Compares before adding, because an unsigned sum past the maximum would wrap to a small number
// and make a pause look long.
uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// Counter 0 gives 2 s, 3 gives 16 s, and 4 or more stays at 30 s; the clamp keeps the index inside
// the five-entry table.
uint32_t backoff_seconds(uint32_t counter) { return BACKOFF_SECONDS[std::min<uint32_t>(counter, 4)]; }

void emit(UploadWorker& worker, std::string_view event, const Record& payload) {
  // The callback may be unset, and calling an empty std::function throws.
  if (worker.env.emit) worker.env.emit(event, payload);
}

void emit_auth_needed(UploadWorker& worker) {
  Record payload = Record::object();
  payload["meeting_id"] = worker.meeting_id;
  emit(worker, "transcribe-auth-needed", payload);
}

void emit_transcript_segment(UploadWorker& worker, const UploadJob& job, const std::string& text) {
  Record payload = Record::object();
  payload["meeting_id"] = worker.meeting_id;
  payload["seq"] = job.seq;
  payload["source"] = source_text(job.source);
  payload["start_ms"] = job.start_ms;
  payload["end_ms"] = job.end_ms;
  payload["text"] = text;
  emit(worker, "transcript-segment", payload);
}

void set_last_error(UploadWorker& worker, std::string text) {
  std::lock_guard lock(worker.mutex);
  worker.state.last_error = std::move(text);
}

// Code point start offsets of valid UTF-8 text, with the end as last entry.
std::vector<int32_t> char_offsets(std::string_view text) {
  std::vector<int32_t> offsets;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  // U8_NEXT advances `at` past a whole code point, so "aé" yields 0, 1, 3. The character count is
  // therefore the size minus one, and empty text yields the single entry 0.
  for (int32_t at = 0; at < length;) {
    offsets.push_back(at);
    UChar32 c;
    U8_NEXT(s, at, length, c);
  }
  offsets.push_back(length);
  return offsets;
}

// `offset` must lie before the end of the text. It is a by-value copy, so U8_NEXT moves only the
// local one; an ill-formed sequence gives a negative c and counts as no whitespace.
bool whitespace_at(std::string_view text, int32_t offset) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  UChar32 c;
  U8_NEXT(s, offset, static_cast<int32_t>(text.size()), c);
  return c >= 0 && u_isUWhiteSpace(c);
}

std::string trimmed(std::string_view text) { return std::string(trim_unicode_whitespace(text)); }

// A job's final record must be on disk before its audio goes: when the line
// did not reach the file, the audio stays (a job holding it only in memory
// gets a pending file) so that a later resume finishes the segment.
void drop_audio_after_final(UploadWorker& worker, const UploadJob& job, bool record_written) {
  if (record_written) {
    remove_pending_audio(worker.journal->entry().folder, job.seq, job.source);
  } else if (job.audio) {
    (void)write_pending_audio(worker.journal->entry(), job.seq, job.source, *job.audio);
  }
}

enum class Pass { Next, Exit };

Pass upload_pass(UploadWorker& worker, uint32_t& consecutive_failures, uint32_t& consecutive_401) {
  // 1. The front job, left at the front while in flight.
  UploadJob job;
  {
    std::unique_lock lock(worker.mutex);
    for (;;) {
      // Stop is tested before the queue, so it leaves remaining jobs untouched; closed is tested
      // only once the queue is empty, so a closed queue is drained first.
      if (worker.stop.load()) return Pass::Exit;
      if (!worker.state.jobs.empty()) break;
      if (worker.state.closed) return Pass::Exit;
      // The wait is capped at 500 ms and the loop tests everything again, so a stop set without a
      // notification is still noticed.
      worker.env.clock->wait_until(worker.wake, lock, worker.env.clock->now() + QUEUE_WAIT);
    }
    // A copy lets the rest of the pass work without the lock; the audio is behind a shared
    // pointer, so its bytes are not duplicated.
    job = worker.state.jobs.front();
    worker.state.busy = true;
  }

  // 2. Credentials: the generation is read first so a pair stored after the
  // read is seen as new by the wait.
  const uint64_t generation = worker.env.credentials->generation();
  const auto token = worker.env.credentials->usable_token(worker.owner);
  if (!token) {
    set_last_error(worker, kWaitingForOwner);
    notify_queue(worker);
    emit_transcribe_status(worker, "auth", kWaitingForOwner);
    // Both a change and a timeout lead to a new pass, which asks for a token again for the job
    // still in the queue.
    return wait_for_new_credentials(worker, generation) == CredentialsWait::Stopped ? Pass::Exit : Pass::Next;
  }

  // 3. Audio.
  std::shared_ptr<const std::string> audio = job.audio;
  if (!audio) {
    const auto& folder = worker.journal->entry().folder;
    auto bytes = read_pending_audio(folder, job.seq, job.source);
    if (!bytes) {
      // A failed read has two meanings: with the folder gone the whole thread ends, otherwise only
      // this segment is recorded as failed and the queue moves on.
      if (!journal_files::is_dir(folder)) {
        notify_queue(worker);  // the meeting was deleted: nothing to record
        return Pass::Exit;
      }
      const std::string text = kAudioMissing + bytes.error();
      log_line("meeting " + worker.meeting_id + ": pending audio " + std::to_string(job.seq) + ": " + bytes.error());
      append_segment_record(*worker.journal, failed_segment_record(job, text));
      set_last_error(worker, text);
      finish_front_job(worker, job.seq);
      emit_transcribe_status(worker, "error", text);
      return Pass::Next;
    }
    // job.audio stays null here, so if the final record cannot be written, drop_audio_after_final
    // leaves the existing pending file alone.
    audio = std::make_shared<const std::string>(std::move(*bytes));
  }

  // 4. Prompt from the group's context; a long pause starts it afresh.
  std::string prompt;
  {
    std::lock_guard lock(worker.mutex);
    PromptContext& context = worker.state.prompts[prompt_group(job.source)];
    // With a last end of 50000 ms, a segment starting at 60000 clears the context, while one
    // starting at 59999 still continues it.
    if (context.last_end_ms && job.start_ms >= saturating_add(*context.last_end_ms, CONTEXT_GAP_MS)) {
      context.text.clear();
      context.last_end_ms.reset();
    }
    prompt = prompt_tail(context.text, PROMPT_CHARS);
  }

  // 5. The request; a stop does not interrupt it, its outcome is acted on.
  const TranscribeOutcome outcome = worker.env.transcribe(*audio, job.speech_ms, prompt, *token);

  // 6.
  switch (outcome.kind) {
    case TranscribeOutcome::Kind::Transcribed: {
      SegmentRecord record;
      record.seq = job.seq;
      record.source = job.source;
      record.start_ms = job.start_ms;
      record.end_ms = job.end_ms;
      record.speech_ms = job.speech_ms;
      record.status = SegmentStatus::Ok;
      record.filtered = outcome.filtered;
      // Filtered text is left out of the journal; the record keeps only the flag, with status Ok.
      if (!outcome.filtered) record.text = outcome.text;
      const bool written = append_segment_record(*worker.journal, record);
      drop_audio_after_final(worker, job, written);
      // Filtered or empty results neither feed later prompts nor reach the page.
      if (!outcome.filtered && !outcome.text.empty()) {
        {
          std::lock_guard lock(worker.mutex);
          add_prompt_context(worker.state.prompts, job.source, job.end_ms, outcome.text);
        }
        // After a stop the finished segment is still journaled, but the page no longer hears of
        // it.
        if (!worker.stop.load()) emit_transcript_segment(worker, job, outcome.text);
      }
      {
        std::lock_guard lock(worker.mutex);
        worker.state.retry_counts.erase(job.seq);
      }
      finish_front_job(worker, job.seq);
      consecutive_401 = 0;
      emit_transcribe_status(worker, "ok", "");
      consecutive_failures = 0;
      return Pass::Next;
    }
    case TranscribeOutcome::Kind::Rejected: {
      // A rejection is settled like a success, with a final record and the same audio cleanup, so
      // the segment is not sent again by this loop.
      const bool written = append_segment_record(*worker.journal, failed_segment_record(job, outcome.text));
      drop_audio_after_final(worker, job, written);
      set_last_error(worker, outcome.text);
      finish_front_job(worker, job.seq);
      emit_transcribe_status(worker, "error", outcome.text);
      consecutive_failures = 0;
      consecutive_401 = 0;
      return Pass::Next;
    }
    case TranscribeOutcome::Kind::Retry: {
      {
        std::lock_guard lock(worker.mutex);
        auto& state = worker.state;
        state.last_error = outcome.text;
        // This count belongs to one job and decides its place in the queue; consecutive_failures
        // spans jobs and decides the delay.
        uint32_t& count = state.retry_counts[job.seq];
        count = saturating_increment(count);
        // From its second failure a job waits behind the others.
        if (count >= 2 && state.jobs.size() >= 2 && state.jobs.front().seq == job.seq) {
          UploadJob front = std::move(state.jobs.front());
          state.jobs.pop_front();
          state.jobs.push_back(std::move(front));
          // The moved job starts counting afresh, so it gets two more attempts at the front before
          // it is moved again.
          state.retry_counts.erase(job.seq);
        }
        state.busy = false;
      }
      worker.wake.notify_all();
      emit_transcribe_status(worker, "retrying", outcome.text);
      // The delay uses the counter before it is raised, so successive failures wait 2, 4, 8, 16
      // and then 30 s.
      if (!backoff_wait(worker, backoff_seconds(consecutive_failures))) return Pass::Exit;
      consecutive_failures = saturating_increment(consecutive_failures);
      consecutive_401 = 0;
      return Pass::Next;
    }
    case TranscribeOutcome::Kind::AuthNeeded: {
      consecutive_401 = saturating_increment(consecutive_401);
      set_last_error(worker, outcome.text);
      notify_queue(worker);
      emit_transcribe_status(worker, "auth", outcome.text);
      emit_auth_needed(worker);
      // `generation` dates from before the token was read, so credentials stored while the request
      // was running end this wait at once.
      switch (wait_for_new_credentials(worker, generation)) {
        case CredentialsWait::Changed:
          consecutive_failures = 0;
          // The first two refusals in a row retry as soon as credentials change; the third waits 2
          // s and the fourth 4 s. The >= 3 test also keeps the subtraction from wrapping.
          if (consecutive_401 >= 3 && !backoff_wait(worker, backoff_seconds(consecutive_401 - 3))) return Pass::Exit;
          return Pass::Next;
        case CredentialsWait::TimedOut:
          if (!backoff_wait(worker, backoff_seconds(consecutive_failures))) return Pass::Exit;
          consecutive_failures = saturating_increment(consecutive_failures);
          return Pass::Next;
        case CredentialsWait::Stopped: return Pass::Exit;
      }
      return Pass::Exit;
    }
  }
  return Pass::Exit;
}

}  // namespace

std::expected<void, std::string> spawn_uploader(std::shared_ptr<UploadWorker> worker) {
  // The reference is taken first because the lambda below moves `worker` away.
  Clock& clock = *worker->env.clock;
  auto body = [worker = std::move(worker)]() mutable { uploader_thread(std::move(worker)); };
  // adopt runs on the calling thread, before the new one exists, which is what lets a virtual
  // clock count it in time.
  auto thread = NamedThread::spawn("tovarin-uploader", kThreadStackBytes, clock.adopt(std::move(body)));
  if (!thread) return std::unexpected(thread.error());
  thread->detach();
  return {};
}

void uploader_thread(std::shared_ptr<UploadWorker> worker) {
  uint32_t consecutive_failures = 0;
  uint32_t consecutive_401 = 0;
  while (upload_pass(*worker, consecutive_failures, consecutive_401) == Pass::Next) {
  }
  // The flag is set before the mutex is briefly taken. A waiter that tested the flag under that
  // mutex is then already waiting when the notification comes, and cannot miss it.
  worker->exited.store(true);
  { std::lock_guard lock(worker->mutex); }
  worker->wake.notify_all();
}

CredentialsWait wait_for_new_credentials(UploadWorker& worker, uint64_t seen) {
  Clock& clock = *worker.env.clock;
  const auto deadline = clock.now() + CREDENTIALS_WAIT;
  for (;;) {
    // At the deadline a stop still wins over the timeout, but a generation change is no longer
    // looked at; upload_pass reads the credentials afresh on its next pass anyway.
    if (clock.now() >= deadline) return worker.stop.load() ? CredentialsWait::Stopped : CredentialsWait::TimedOut;
    if (worker.stop.load()) return CredentialsWait::Stopped;
    if (worker.env.credentials->generation() != seen) return CredentialsWait::Changed;
    clock.sleep_for(CREDENTIALS_POLL);
  }
}

bool backoff_wait(UploadWorker& worker, uint32_t seconds) {
  Clock& clock = *worker.env.clock;
  const auto deadline = clock.now() + std::chrono::seconds(seconds);
  for (;;) {
    const auto now = clock.now();
    const bool stopped = worker.stop.load();
    // Stop wins even when the time is up, so true means the full wait passed without a stop; 0
    // seconds returns immediately.
    if (now >= deadline || stopped) return now >= deadline && !stopped;
    // The cast truncates, so with less than 1 ms left the sleep is zero and the loop spins briefly
    // to the deadline.
    clock.sleep_for(std::min(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now), BACKOFF_SLICE));
  }
}

// Counts code points, not bytes. For "one two three", n = 5 cuts exactly before "three"; n = 7
// cuts inside "two", so the scan moves on to the next space and also gives "three".
std::string prompt_tail(std::string_view text, size_t n) {
  const auto offsets = char_offsets(text);
  const size_t count = offsets.size() - 1;
  if (count <= n) return trimmed(text);
  // count > n here, so cut is at least 1 and offsets[cut - 1] exists.
  const size_t cut = count - n;
  const std::string_view tail = text.substr(static_cast<size_t>(offsets[cut]));
  if (whitespace_at(text, offsets[cut - 1]) || whitespace_at(text, offsets[cut])) return trimmed(tail);
  // The cut splits a word: start after it.
  for (size_t i = cut; i < count; ++i) {
    if (whitespace_at(text, offsets[i])) return trimmed(text.substr(static_cast<size_t>(offsets[i])));
  }
  return trimmed(tail);
}

// The caller must hold the mutex guarding `prompts`, as upload_pass does. Blank text returns
// early, leaving both the context and its last end unchanged.
void add_prompt_context(PromptContexts& prompts, SegmentSource source, uint64_t end_ms, std::string_view text) {
  const std::string_view clean = trim_unicode_whitespace(text);
  if (clean.empty()) return;
  PromptContext& context = prompts[prompt_group(source)];
  if (!context.text.empty()) context.text.push_back(' ');
  context.text.append(clean);
  if (char_offsets(context.text).size() - 1 > CONTEXT_CHARS) context.text = prompt_tail(context.text, CONTEXT_CHARS);
  // Jobs moved back after failures can finish out of order, so the later end is kept: 90000 stays
  // when a segment ending at 40000 arrives.
  context.last_end_ms = context.last_end_ms ? std::max(*context.last_end_ms, end_ms) : end_ms;
}

// Takes worker.mutex itself, so callers must not hold it. Only the state is compared: a second
// "error" with a different message is not sent.
void emit_transcribe_status(UploadWorker& worker, std::string_view state, std::string_view message) {
  bool changed = false;
  size_t queued = 0;
  {
    std::lock_guard lock(worker.mutex);
    changed = worker.state.last_status != state;
    worker.state.last_status = std::string(state);
    queued = worker.state.jobs.size();
  }
  if (!changed) return;
  Record payload = Record::object();
  payload["meeting_id"] = worker.meeting_id;
  payload["state"] = state;
  payload["queued"] = queued;
  payload["message"] = message;
  emit(worker, "transcribe-status", payload);
}

}  // namespace tovarin
