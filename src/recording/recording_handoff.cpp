/*
 * Forwards each segment call to the wrapped journal hand-off, holding one lock from a "queued"
 * line until its upload is enqueued, but just for the single call on other lines. A "queued" line
 * must therefore be followed by enqueue_upload on the same thread, since that call unlocks. A
 * separate count of live processing threads lets a stop leave the release of the meeting id to the
 * last of them.
 */
#include "recording/recording_handoff.h"

namespace tovarin {

void RecordingHandoff::append_segment_record(const SegmentLine& line) {
  if (line.status == "queued") {
    // The segment's pending file and job follow on this thread; the lock is
    // let go once the job is queued.
    segment_mutex_.lock();
    segment_open_ = true;
    inner_.append_segment_record(line);
    return;
  }
  std::lock_guard lock(segment_mutex_);
  inner_.append_segment_record(line);
}

std::expected<void, std::string> RecordingHandoff::write_pending_audio(uint32_t seq, std::string_view source,
                                                                       const std::vector<uint8_t>& wav) {
  return inner_.write_pending_audio(seq, source, wav);
}

void RecordingHandoff::enqueue_upload(const SegmentLine& line, std::optional<std::vector<uint8_t>> wav) {
  inner_.enqueue_upload(line, std::move(wav));
  if (segment_open_) {
    segment_open_ = false;
    segment_mutex_.unlock();
  }
}

void RecordingHandoff::processing_started() {
  std::lock_guard lock(threads_mutex_);
  ++live_processing_;
}

void RecordingHandoff::processing_ended() {
  Recorder* release_in = nullptr;
  std::string id;
  {
    std::lock_guard lock(threads_mutex_);
    // With two threads alive the first leaves the count at 1 and returns; the last goes on if a
    // stop left a claim.
    if (--live_processing_ > 0 || !claimed_in_) return;
    release_in = std::exchange(claimed_in_, nullptr);
    id = std::move(claimed_id_);
  }
  release_in->release_meeting(id);
}

void RecordingHandoff::finish_stop(Recorder& recorder, const std::shared_ptr<RecordingSession>& session) {
  // Lock order: this object's thread count, then the recorder.
  std::lock_guard lock(threads_mutex_);
  // The count is read and the claim set under one lock, so a thread ending meanwhile either lowers
  // the count first or finds the claim.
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
