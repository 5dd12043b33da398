/*
 * Lists the meetings still kept on disk, and deletes one meeting's journal once it is marked
 * synced. Both functions take what they need from the recorder's state under its lock and turn to
 * the meeting's files only after releasing it.
 */
#include "recorder/recording.h"
#include "transcribe/upload_queue.h"

namespace tovarin {

std::expected<std::vector<UnsyncedMeeting>, std::string> list_unsynced_meetings_blocking(RecordingEnv& env) {
  const auto root = env.meetings_root();
  if (!root) return std::unexpected(root.error());
  const auto busy = env.recorder->with_state([](RecorderState& state) { return busy_meeting_ids(state); });
  return list_kept_meetings(*root, busy);
}

std::expected<void, std::string> mark_meeting_synced_blocking(RecordingEnv& env, const std::string& meeting_id) {
  const auto root = env.meetings_root();
  if (!root) return std::unexpected(root.error());
  const auto refusal = env.recorder->with_state([&](RecorderState& state) -> std::optional<std::string> {
    if (state.live && state.live->meeting_id == meeting_id) return "recording";
    if (state.pending_start == meeting_id) return "recording";
    if (state.busy.contains(meeting_id)) return "busy";
    for (const auto& session : state.finishing)
      if (session->meeting_id == meeting_id) return "busy";
    // An upload does not refuse the call as a recording does; its worker is asked to stop. Pruning
    // first also removes null entries, which the loop below would otherwise dereference.
    prune_finished_workers(state);
    // Lock order: the recorder, then each worker's own lock.
    for (const auto& worker : state.workers)
      if (worker->meeting_id == meeting_id) request_upload_stop(*worker);
    return std::nullopt;
  });
  if (refusal) return std::unexpected(*refusal);
  const auto entry = open_meeting_entry(*root, meeting_id);
  if (!entry) return std::unexpected(entry.error());
  return delete_meeting_journal(*entry);
}

}  // namespace tovarin
