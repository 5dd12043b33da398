/*
 * Counts a recording's live processing threads under one mutex and, when a stop leaves some
 * running, lets the last one to end release the meeting id.
 */
#include "recorder/recording_handoff.h"

namespace tovarin {

void RecordingHandoff::processing_started() {
  std::lock_guard lock(threads_mutex_);
  ++live_processing_;
}

void RecordingHandoff::processing_ended() {
  Recorder* release_in = nullptr;
  std::string id;
  {
    std::lock_guard lock(threads_mutex_);
    if (--live_processing_ > 0 || !claimed_in_) return;
    release_in = std::exchange(claimed_in_, nullptr);
    id = std::move(claimed_id_);
  }
  release_in->release_meeting(id);
}

void RecordingHandoff::finish_stop(Recorder& recorder, const std::shared_ptr<RecordingSession>& session) {
  // Lock order: this object's thread count, then the recorder.
  std::lock_guard lock(threads_mutex_);
  // The count is read and the claim recorded under one lock. Otherwise the last thread could end
  // in between, find no claim to release, and leave the id busy for good.
  const bool linger = live_processing_ > 0;
  recorder.with_state([&](RecorderState& state) {
    std::erase(state.finishing, session);
    if (linger) state.busy.insert(session->meeting_id);
  });
  if (linger) {
    claimed_in_ = &recorder;
    claimed_id_ = session->meeting_id;
  }
}

}  // namespace tovarin
