/*
 * Finishes or removes meetings left on disk. A resume claims the meeting id, reads the meta, owner
 * and journal, turns pending audio without a final record into upload jobs, runs one uploader over
 * them for a limited time and answers from the journal and the files that remain. A discard claims
 * the id in the same way and deletes the meeting only when nothing is pending and its transcript
 * is blank. A failed read of the meta, owner or journal ends the command before the meeting's
 * files are changed.
 */
#include <sys/stat.h>

#include <limits>

#include "journal/meeting_files.h"
#include "journal/unicode_text.h"
#include "recorder/recording.h"
#include "transcribe/uploader.h"
#include "util/log.h"
#include "util/time_text.h"

namespace tovarin {

namespace {

// Holds a claim on a meeting id for the life of a resume or discard.
class MeetingClaim {
 public:
  // A refused claim leaves `id_` empty, and the destructor then releases nothing, so a caller that
  // was told "busy" cannot free the claim of the one holding it.
  MeetingClaim(Recorder& recorder, const std::string& id) : recorder_(recorder), id_(recorder.claim_meeting(id)) {}
  ~MeetingClaim() {
    if (id_) recorder_.release_meeting(*id_);
  }
  // A copy would release the same id a second time, perhaps after another command had claimed it.
  MeetingClaim(const MeetingClaim&) = delete;
  MeetingClaim& operator=(const MeetingClaim&) = delete;
  explicit operator bool() const { return id_.has_value(); }

 private:
  Recorder& recorder_;
  std::optional<std::string> id_;
};

bool regular_file(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// lstat looks at the entry itself, so a link whose target is gone still counts as something there.
bool anything_at(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// What a refused file (a link, not regular, over the cap) reads as: no audio.
uint64_t pending_audio_size(const fs::path& folder, uint32_t seq, SegmentSource source) {
  const auto names = pending_file_names(folder, seq, source);
  if (names.empty()) return 0;
  const auto size = journal_files::meeting_file_size(folder, "pending", names.front());
  return size && *size <= journal_files::kPendingAudioCap ? *size : 0;
}

// A meeting file that could not be read or was refused: logged, and the
// command's answer. Nothing of the meeting is touched.
std::unexpected<std::string> unreadable_meeting(const std::string& id, const std::string& error) {
  log_line("meeting " + id + " left as it is: " + error);
  return std::unexpected(error);
}

}  // namespace

// A file of 32,044 bytes holds 32,000 bytes of samples, so 16,000 samples and 1,000 ms; 44 bytes
// or fewer give 0. Multiplying before dividing keeps parts of a second: 8,000 samples give 500,
// not 0.
uint64_t pending_wav_duration_ms(uint64_t bytes) {
  const uint64_t data = bytes > 44 ? bytes - 44 : 0;
  return data / 2 * 1000 / 16000;
}

std::expected<StopResult, std::string> resume_meeting_blocking(RecordingEnv& env, const std::string& meeting_id,
                                                               std::optional<std::string> user_id) {
  const auto root = env.meetings_root();
  if (!root) return std::unexpected(root.error());
  // Taken before the folder is looked at and held until the return, through the whole upload wait.
  MeetingClaim claim(*env.recorder, meeting_id);
  if (!claim) return std::unexpected("busy");
  const auto entry = open_meeting_entry(*root, meeting_id);
  if (!entry) return std::unexpected(entry.error());
  const fs::path& folder = entry->folder;
  if (!regular_file(folder / "meta.json")) return std::unexpected("not_found");
  auto meta = read_meeting_meta(folder);
  if (!meta) return unreadable_meeting(meeting_id, meta.error());

  const auto recorded_owner_read = read_meeting_owner(folder);
  if (!recorded_owner_read) return unreadable_meeting(meeting_id, recorded_owner_read.error());
  const std::optional<std::string>& recorded_owner = *recorded_owner_read;
  std::optional<std::string> user;
  if (user_id) {
    const std::string_view trimmed = trim_unicode_whitespace(*user_id);
    if (!trimmed.empty()) user = std::string(trimmed);
  }
  // Refused only when both ids are known and differ. With one known, that one is used; with
  // neither, the worker gets no owner.
  if (recorded_owner && user && *recorded_owner != *user) return std::unexpected("wrong_account");
  const std::optional<std::string> owner = user ? user : recorded_owner;

  // Jobs for the pending files that still need transcription, in seq order.
  const auto records_read = read_segment_records(folder);
  if (!records_read) return unreadable_meeting(meeting_id, records_read.error());
  const SegmentRecords& records = *records_read;
  std::vector<UploadJob> jobs;
  std::vector<SegmentRecord> restored;
  for (const auto& [seq, source] : list_pending_segments(folder)) {
    UploadJob job;
    job.seq = seq;
    job.source = source;
    if (const auto it = records.find(seq); it != records.end()) {
      // A final record settles the segment: the leftover audio goes and no job is made, so it is
      // not transcribed twice.
      if (is_final(it->second.status)) {
        remove_pending_audio(folder, seq, source);  // uploaded before the journal was left
        continue;
      }
      job.start_ms = it->second.start_ms;
      job.end_ms = it->second.end_ms;
      job.speech_ms = it->second.speech_ms;
    } else {
      // The audio reached the disk but its line did not: it follows the
      // segment before it, for as long as its samples last.
      uint64_t start = 0;
      // With records 3 and 5 and an unrecorded file 4, lower_bound gives 5 and the step back gives
      // 3. If 3 ended at 42,000 ms and the file has 64,044 bytes, the segment runs from 42,000 to
      // 44,000. With no earlier record it starts at 0.
      if (auto before = records.lower_bound(seq); before != records.begin()) start = std::prev(before)->second.end_ms;
      const uint64_t duration = pending_wav_duration_ms(pending_audio_size(folder, seq, source));
      job.start_ms = start;
      job.end_ms = start + duration;
      // The whole length counts as speech, held at the 32-bit maximum because a plain narrowing
      // would wrap to a small number.
      job.speech_ms = static_cast<uint32_t>(std::min<uint64_t>(duration, std::numeric_limits<uint32_t>::max()));
      SegmentRecord line;
      line.seq = seq;
      line.source = source;
      line.start_ms = job.start_ms;
      line.end_ms = job.end_ms;
      line.speech_ms = job.speech_ms;
      line.status = SegmentStatus::Queued;
      restored.push_back(line);
    }
    jobs.push_back(std::move(job));
  }

  // Speech transcribed before the first resumed segment primes its prompt.
  uint64_t min_start = std::numeric_limits<uint64_t>::max();
  for (const auto& job : jobs) min_start = std::min(min_start, job.start_ms);
  PromptContexts prompts;
  for (const auto& [seq, record] : records) {
    // With jobs starting at 30,000 and 50,000 ms, text ending at exactly 30,000 is used and text
    // ending at 35,000 is not, since it lies after the first segment to be transcribed.
    if (record.status == SegmentStatus::Ok && !record.filtered && !record.text.empty() && record.end_ms <= min_start)
      add_prompt_context(prompts, record.source, record.end_ms, record.text);
  }

  auto journal = std::make_shared<MeetingJournal>(*entry, records);
  // Written before the uploader starts, so the journal has a line for the segment when its result
  // arrives. A failed write does not stop the job from being queued.
  for (const auto& line : restored) (void)append_segment_record(*journal, line);

  UploaderEnv uploader = env.uploader;
  if (!uploader.emit) uploader.emit = env.emit;
  auto worker = new_upload_worker(std::move(uploader), meeting_id,
                                  owner ? std::optional<std::string_view>(*owner) : std::nullopt, journal, prompts);
  for (auto& job : jobs) enqueue_upload(*worker, std::move(job));
  // The queue is filled and closed before the thread starts, so the set of jobs is fixed and the
  // drain below has an end.
  close_upload_queue(*worker);
  if (auto spawned = spawn_uploader(worker); !spawned)
    return std::unexpected("could not start uploader: " + spawned.error());
  env.recorder->with_state([&](RecorderState& state) { state.workers.push_back(worker); });

  // Running out of time is not an error: the answer then describes what was finished and what is
  // still pending.
  if (!wait_upload_queue_drained(*worker, *env.clock, env.resume_drain)) {
    request_upload_stop(*worker);
    persist_queued_audio(*worker);
  }
  // The uploader thread is detached; its worker stays listed until it ends.

  const SegmentRecords final_records = journal->records();
  const PendingFiles pending = list_pending_segments(folder);
  // A meta still marked as recording means that no stop was written. The end is taken from the
  // audio, not from the present time: a start at 1,000,000 ms and a last segment ending at 42,000
  // give 1,042,000. A meeting already stopped keeps its times.
  if (meta->status == MeetingStatus::Recording) {
    const AssembledTranscript a = assemble_transcript(final_records, pending, {}, meta->had_system_audio);
    const uint64_t end = meta->started_at_ms + a.largest_end_ms;
    meta->status = MeetingStatus::Stopped;
    meta->ended_at_ms = end;
    meta->ended_at = format_utc_timestamp(end);
    meta->had_system_audio = meta->had_system_audio || a.has_others;
    if (auto written = write_meeting_meta(*entry, *meta); !written)
      log_line("could not mark resumed meeting stopped: " + written.error());
  }
  return build_stop_result(*meta, final_records, pending, in_memory_job_seqs(*worker), upload_last_error(*worker),
                           meta->had_system_audio);
}

std::expected<void, std::string> discard_meeting_blocking(RecordingEnv& env, const std::string& meeting_id) {
  const auto root = env.meetings_root();
  if (!root) return std::unexpected(root.error());
  MeetingClaim claim(*env.recorder, meeting_id);
  if (!claim) return std::unexpected("busy");
  const auto entry = open_meeting_entry(*root, meeting_id);
  if (!entry) return std::unexpected(entry.error());
  // Nothing on disk counts as done, so discarding the same meeting twice succeeds both times.
  if (!anything_at(entry->folder)) return {};
  const auto meta = read_meeting_meta(entry->folder);
  if (!meta) return unreadable_meeting(meeting_id, meta.error());
  // A journal that cannot be read may still hold a transcript: never deleted.
  const auto records = read_segment_records(entry->folder);
  if (!records) return unreadable_meeting(meeting_id, records.error());
  const AssembledTranscript a =
      assemble_transcript(*records, list_pending_segments(entry->folder), {}, meta->had_system_audio);
  // Text made of whitespace alone does not protect a meeting, but a single pending segment does,
  // as its speech is not known yet.
  if (a.pending > 0 || !trim_unicode_whitespace(a.transcript).empty()) return std::unexpected("not_empty");
  return delete_meeting_journal(*entry);
}

}  // namespace tovarin
