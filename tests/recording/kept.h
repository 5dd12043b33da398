// Kept meetings written by hand, as a crash or an unfinished upload leaves them.
#pragma once

#include "journal/journal.h"
#include "util/time_text.h"
#include "recording/fakes.h"
#include "transcribe/worker_fixture.h"

namespace tovarin::testing {

// Builds one meeting folder on disk: the constructor writes the journal with its meta, and each
// chained call adds a segment line, a pending audio file or the owner. The calls do not check one
// another, so a test can leave a queued line without audio, or audio without a line. A write that
// fails aborts the whole test process.
class KeptMeeting {
 public:
  KeptMeeting(const std::filesystem::path& root, std::string id, uint64_t started_at_ms = 1700000000000,
              MeetingStatus status = MeetingStatus::Recording)
      : entry_(*open_meeting_entry(root, id)) {
    meta_.meeting_id = id;
    meta_.started_at_ms = started_at_ms;
    meta_.started_at = format_utc_timestamp(started_at_ms);
    meta_.status = status;
    // Only a stopped meeting gets an end, 60000 ms after its start, which the listing reports as
    // 60 seconds.
    if (status == MeetingStatus::Stopped) {
      meta_.ended_at_ms = started_at_ms + 60000;
      meta_.ended_at = format_utc_timestamp(*meta_.ended_at_ms);
    }
    if (!create_meeting_journal(entry_, meta_)) std::abort();
    journal_ = std::make_shared<MeetingJournal>(entry_);
  }

  KeptMeeting& line(uint32_t seq, SegmentSource source, SegmentStatus status, uint64_t start_ms, uint64_t end_ms,
                    std::string text = {}) {
    SegmentRecord record;
    record.seq = seq;
    record.source = source;
    record.start_ms = start_ms;
    record.end_ms = end_ms;
    // The whole span counts as speech. end_ms must not be below start_ms, or the unsigned
    // subtraction wraps.
    record.speech_ms = static_cast<uint32_t>(end_ms - start_ms);
    record.status = status;
    record.text = std::move(text);
    if (!append_segment_record(*journal_, record)) std::abort();
    return *this;
  }
  KeptMeeting& audio(uint32_t seq, SegmentSource source, std::string wav = WorkerFixture::wav_bytes(1)) {
    if (!write_pending_audio(entry_, seq, source, wav)) std::abort();
    return *this;
  }
  KeptMeeting& owner(std::string_view user) {
    if (!write_meeting_owner(entry_, user)) std::abort();
    return *this;
  }

  const std::filesystem::path& folder() const { return entry_.folder; }
  const Meta& meta() const { return meta_; }

 private:
  MeetingEntry entry_;
  Meta meta_;
  std::shared_ptr<MeetingJournal> journal_;
};

}  // namespace tovarin::testing
