// The segment hand-off backed by the meeting's journal on disk: journal
// lines go to segments.jsonl (and the journal's records), WAVs to the
// pending folder, and jobs to the meeting's upload queue.
#pragma once

#include <functional>
#include <memory>

#include "journal/journal.h"
#include "recorder/hookups.h"

namespace tovarin {

class JournalSegmentHandoff : public SegmentHandoff {
 public:
  // `enqueue` puts the job on the meeting's upload queue.
  using Enqueue = std::function<void(const SegmentLine&, std::optional<std::vector<uint8_t>>)>;
  JournalSegmentHandoff(std::shared_ptr<MeetingJournal> journal, Enqueue enqueue)
      : journal_(std::move(journal)), enqueue_(std::move(enqueue)) {}

  void append_segment_record(const SegmentLine& line) override;
  std::expected<void, std::string> write_pending_audio(uint32_t seq, std::string_view source,
                                                       const std::vector<uint8_t>& wav) override;
  void enqueue_upload(const SegmentLine& line, std::optional<std::vector<uint8_t>> wav) override;

  const std::shared_ptr<MeetingJournal>& journal() const { return journal_; }

 private:
  std::shared_ptr<MeetingJournal> journal_;
  Enqueue enqueue_;
};

// The journal's record for a line the recorder writes.
SegmentRecord to_segment_record(const SegmentLine& line);

}  // namespace tovarin
