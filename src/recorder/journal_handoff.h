// The segment hand-off backed by the meeting's journal on disk: journal
// lines go to segments.jsonl (and the journal's records), WAVs to the
// pending folder, and jobs to the meeting's upload queue.
#pragma once

#include <memory>

#include "journal/journal.h"
#include "recorder/hookups.h"
#include "transcribe/upload_queue.h"

namespace tovarin {

class JournalSegmentHandoff : public SegmentHandoff {
 public:
  // Without a worker, segments are journaled but not queued.
  JournalSegmentHandoff(std::shared_ptr<MeetingJournal> journal, std::shared_ptr<UploadWorker> worker)
      : journal_(std::move(journal)), worker_(std::move(worker)) {}

  void append_segment_record(const SegmentLine& line) override;
  std::expected<void, std::string> write_pending_audio(uint32_t seq, std::string_view source,
                                                       const std::vector<uint8_t>& wav) override;
  void enqueue_upload(const SegmentLine& line, std::optional<std::vector<uint8_t>> wav) override;

  const std::shared_ptr<MeetingJournal>& journal() const { return journal_; }

 private:
  std::shared_ptr<MeetingJournal> journal_;
  std::shared_ptr<UploadWorker> worker_;
};

// The journal's record for a line the recorder writes.
SegmentRecord to_segment_record(const SegmentLine& line);

}  // namespace tovarin
