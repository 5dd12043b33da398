/*
 * Turns journal folders into listing rows in two passes: one walk of the root gathers ids, then
 * each id's meta, segment records and owner are read and its transcript assembled. The first
 * failed read drops that meeting. Rows then get their final order by start time, and the
 * serializer turns one row into a JSON record.
 */
#include "journal/kept_meetings.h"

#include <algorithm>

#include "journal/assembly.h"
#include "util/log.h"
#include "util/time_text.h"

namespace tovarin {

namespace {

// Unicode scalar values of valid UTF-8: every byte that does not continue a sequence.
uint64_t scalar_count(std::string_view text) {
  // Continuation bytes have the form 10xxxxxx, so masking with 0xC0 leaves 0x80 for them alone: 6E
  // C3 A9 ("né") counts as 2.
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
    // The key is written as null when there is no owner, so it is present in every row.
    row["owner_user_id"] = nullptr;
  }
  return row;
}

std::vector<UnsyncedMeeting> list_kept_meetings(const fs::path& root, const std::set<std::string, std::less<>>& busy) {
  std::vector<std::string> ids;
  {
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec) return std::vector<UnsyncedMeeting>{};
    while (auto id = next_meeting_dir(it)) ids.push_back(std::move(*id));
  }
  // Id order decides between meetings with equal start times, because the stable sort at the end
  // keeps it.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());

  std::vector<UnsyncedMeeting> rows;
  for (const auto& id : ids) {
    if (busy.contains(id)) continue;
    const auto entry = open_meeting_entry(root, id);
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
    // Without a recorded end, the end of the last segment stands in: a start of 1000000 ms and a
    // largest end of 95500 ms give 1095500 ms, a duration of 95 s.
    const uint64_t end = meta->ended_at_ms ? *meta->ended_at_ms : meta->started_at_ms + a.largest_end_ms;
    UnsyncedMeeting row;
    row.meeting_id = id;
    row.started_at = meta->started_at;
    row.ended_at = format_utc_timestamp(end);
    // The comparison comes first because an end before the start would wrap the unsigned
    // subtraction to a huge number.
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

}  // namespace tovarin
