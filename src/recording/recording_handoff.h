// The segment hand-off of one recording, as the start builds it: the
// journal-backed hand-off, made safe against a stop that reads the journal
// while a processing thread is still handing a segment off.
//
// A "queued" segment takes three calls (its line, its pending file, its
// job). `consistent_view` runs its reader only between segments, so the stop
// summary sees each segment whole or not at all, never a line whose audio
// seems gone. Lock order: the segment lock, then the journal's and the
// worker's locks inside the wrapped hand-off; the reader of
// `consistent_view` may take the same ones.
//
// It also counts the recording's processing threads still alive. A stop that
// had to leave one running keeps the meeting id claimed until the last one
// ends, so that its late segments are journaled into a folder that no
// sync-marking can delete meanwhile.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "recorder/journal_handoff.h"
#include "recorder/recorder_state.h"

namespace tovarin {

class RecordingHandoff final : public SegmentHandoff {
 public:
  RecordingHandoff(std::shared_ptr<MeetingJournal> journal, std::shared_ptr<UploadWorker> worker)
      : inner_(std::move(journal), std::move(worker)) {}

  void append_segment_record(const SegmentLine& line) override;
  std::expected<void, std::string> write_pending_audio(uint32_t seq, std::string_view source,
                                                       const std::vector<uint8_t>& wav) override;
  void enqueue_upload(const SegmentLine& line, std::optional<std::vector<uint8_t>> wav) override;

  template <class Read>
  auto consistent_view(Read&& read) {
    std::lock_guard lock(segment_mutex_);
    return read();
  }

  // A processing thread of the recording starts or ends.
  void processing_started();
  void processing_ended();
  // The last step of a stop: takes the session out of `finishing` and, while
  // a processing thread still runs, claims the meeting id until it ends.
  void finish_stop(Recorder& recorder, const std::shared_ptr<RecordingSession>& session);

 private:
  JournalSegmentHandoff inner_;
  // Held from a "queued" line until its job is queued, by the thread that
  // hands the segment off; `segment_open_` is only touched by that holder.
  std::mutex segment_mutex_;
  bool segment_open_ = false;

  std::mutex threads_mutex_;
  int live_processing_ = 0;
  Recorder* claimed_in_ = nullptr;
  std::string claimed_id_;
};

}  // namespace tovarin
