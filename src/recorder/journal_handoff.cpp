/*
 * Records one finished segment under a single lock: its journal line first, then its pending WAV,
 * and its upload job last, so the job is queued only after both writes were tried.
 */
#include "recorder/journal_handoff.h"

#include "util/log.h"

namespace tovarin {

void JournalSegmentHandoff::hand_off(const SegmentRecord& line, const std::vector<uint8_t>* wav) {
  std::lock_guard lock(mutex_);
  // A failed append is logged by the journal; the hand-off goes on.
  (void)append_segment_record(*journal_, line);
  if (line.status != SegmentStatus::Queued || wav == nullptr) return;

  UploadJob job;
  job.seq = line.seq;
  job.source = line.source;
  job.start_ms = line.start_ms;
  job.end_ms = line.end_ms;
  job.speech_ms = line.speech_ms;
  const std::string_view bytes(reinterpret_cast<const char*>(wav->data()), wav->size());
  if (auto written = write_pending_audio(journal_->entry(), line.seq, line.source, bytes); !written) {
    log_line("could not write pending audio " + std::to_string(line.seq) + ": " + written.error());
    // With no file to read back, the job owns a copy of the bytes, because `wav` belongs to the
    // caller.
    job.audio = std::make_shared<const std::string>(bytes);
  }
  if (worker_) enqueue_upload(*worker_, std::move(job));
}

}  // namespace tovarin
