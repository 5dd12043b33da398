#include <algorithm>

#include "recorder/recording.h"
#include "transcribe/upload_queue.h"
#include "util/log.h"
#include "util/time_text.h"

namespace tovarin {

namespace {

// Unicode scalar values of valid UTF-8: every byte that does not continue a sequence.
uint64_t scalar_count(std::string_view text) {
  return static_cast<uint64_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

Record serialize_unsynced_meeting(const UnsyncedMeeting& meeting) {
  Record row = Record::object();
  row["meeting_id"] = meeting.meeting_id;
  row["started_at"] = meeting.started_at;
  row["ended_at"] = meeting.ended_at;
  row["duration_sec"] = meeting.duration_sec;
  row["segments_pending"] = meeting.segments_pending;
  row["transcript_chars"] = meeting.transcript_chars;
  row["crashed"] = meeting.crashed;
  if (meeting.owner_user_id) {
    row["owner_user_id"] = *meeting.owner_user_id;
  } else {
    row["owner_user_id"] = nullptr;
  }
  return row;
}

std::expected<std::vector<UnsyncedMeeting>, std::string> list_unsynced_meetings_blocking(RecordingEnv& env) {
  const auto root = env.meetings_root();
  if (!root) return std::unexpected(root.error());
  const auto busy = env.recorder->with_state([](RecorderState& state) { return busy_meeting_ids(state); });

  std::vector<std::string> ids;
  {
    std::error_code ec;
    fs::directory_iterator it(*root, ec);
    if (ec) return std::vector<UnsyncedMeeting>{};
    while (auto id = next_meeting_dir(it)) ids.push_back(std::move(*id));
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());

  std::vector<UnsyncedMeeting> rows;
  for (const auto& id : ids) {
    if (busy.contains(id)) continue;
    const auto entry = open_meeting_entry(*root, id);
    if (!entry) continue;
    const auto meta = read_meeting_meta(entry->folder);
    if (!meta) {
      log_line("skipping meeting " + id + ": " + meta.error());
      continue;
    }
    // A file refused or unreadable costs this meeting its row, never the listing.
    const auto records = read_segment_records(entry->folder);
    if (!records) {
      log_line("skipping meeting " + id + ": " + records.error());
      continue;
    }
    auto owner = read_meeting_owner(entry->folder);
    if (!owner) {
      log_line("skipping meeting " + id + ": " + owner.error());
      continue;
    }
    const AssembledTranscript a =
        assemble_transcript(*records, list_pending_segments(entry->folder), {}, meta->had_system_audio);
    const uint64_t end = meta->ended_at_ms ? *meta->ended_at_ms : meta->started_at_ms + a.largest_end_ms;
    UnsyncedMeeting row;
    row.meeting_id = id;
    row.started_at = meta->started_at;
    row.ended_at = format_utc_timestamp(end);
    row.duration_sec = end > meta->started_at_ms ? (end - meta->started_at_ms) / 1000 : 0;
    row.segments_pending = a.pending;
    row.transcript_chars = scalar_count(a.transcript);
    row.crashed = meta->status == MeetingStatus::Recording;
    row.owner_user_id = std::move(*owner);
    row.started_at_ms = meta->started_at_ms;
    rows.push_back(std::move(row));
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const UnsyncedMeeting& a, const UnsyncedMeeting& b) { return a.started_at_ms < b.started_at_ms; });
  return rows;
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
