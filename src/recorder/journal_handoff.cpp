#include "recorder/journal_handoff.h"

namespace tovarin {

SegmentRecord to_segment_record(const SegmentLine& line) {
  SegmentRecord record;
  record.seq = line.seq;
  record.source = parse_source(line.source).value_or(SegmentSource::Mic);
  record.start_ms = line.start_ms;
  record.end_ms = line.end_ms;
  record.speech_ms = line.speech_ms;
  record.status = parse_status(line.status).value_or(SegmentStatus::Failed);
  if (!line.error.empty()) record.error = line.error;
  return record;
}

void JournalSegmentHandoff::append_segment_record(const SegmentLine& line) {
  // A failed append is logged by the journal; the hand-off goes on.
  (void)tovarin::append_segment_record(*journal_, to_segment_record(line));
}

std::expected<void, std::string> JournalSegmentHandoff::write_pending_audio(uint32_t seq, std::string_view source,
                                                                            const std::vector<uint8_t>& wav) {
  const auto parsed = parse_source(source);
  if (!parsed) return std::unexpected("journal: unknown source " + std::string(source));
  return tovarin::write_pending_audio(
      journal_->entry(), seq, *parsed, std::string_view(reinterpret_cast<const char*>(wav.data()), wav.size()));
}

void JournalSegmentHandoff::enqueue_upload(const SegmentLine& line, std::optional<std::vector<uint8_t>> wav) {
  if (!worker_) return;
  UploadJob job;
  job.start_ms = line.start_ms;
  job.end_ms = line.end_ms;
  if (wav) job.audio = std::make_shared<const std::string>(wav->begin(), wav->end());
  job.seq = line.seq;
  job.speech_ms = line.speech_ms;
  job.source = parse_source(line.source).value_or(SegmentSource::Mic);
  tovarin::enqueue_upload(*worker_, std::move(job));
}

}  // namespace tovarin
