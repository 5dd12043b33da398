// The segment hand-off of one recording, as the start builds it: the
// journal-backed hand-off, which also counts the recording's processing threads still alive. A stop that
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

class RecordingHandoff final : public JournalSegmentHandoff {
 public:
  using JournalSegmentHandoff::JournalSegmentHandoff;

  // A processing thread of the recording starts or ends.
  void processing_started();
  void processing_ended();
  // The last step of a stop: takes the session out of `finishing` and, while
  // a processing thread still runs, claims the meeting id until it ends.
  void finish_stop(Recorder& recorder, const std::shared_ptr<RecordingSession>& session);

 private:
  std::mutex threads_mutex_;
  int live_processing_ = 0;
  Recorder* claimed_in_ = nullptr;
  std::string claimed_id_;
};

}  // namespace tovarin
