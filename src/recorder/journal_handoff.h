// The segment hand-off backed by the meeting's journal on disk: lines go to
// segments.jsonl (and the journal's records), WAVs to the pending folder, and
// jobs to the meeting's upload queue.
//
// One hand-off runs under the hand-off's lock from its line to its job, and
// `consistent_view` runs its reader under the same lock, so a stop summary
// sees each segment whole or not at all, never a line whose audio seems
// gone. Lock order: the hand-off's lock, then the journal's and the worker's
// locks; the reader of `consistent_view` may take the same ones.
#pragma once

#include <memory>
#include <mutex>

#include "journal/journal.h"
#include "recorder/hookups.h"
#include "transcribe/upload_queue.h"

namespace tovarin {

class JournalSegmentHandoff : public SegmentHandoff {
 public:
  // Without a worker, segments are journaled but not queued.
  JournalSegmentHandoff(std::shared_ptr<MeetingJournal> journal, std::shared_ptr<UploadWorker> worker)
      : journal_(std::move(journal)), worker_(std::move(worker)) {}

  void hand_off(const SegmentRecord& line, const std::vector<uint8_t>* wav) override;

  template <class Read>
  auto consistent_view(Read&& read) {
    std::lock_guard lock(mutex_);
    return read();
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<MeetingJournal> journal_;
  std::shared_ptr<UploadWorker> worker_;
};

}  // namespace tovarin
