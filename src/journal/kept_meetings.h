// The meetings kept in the meetings folder until the page has saved them: one
// row per journal, as the page lists them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "journal/journal.h"
#include "util/json.h"

namespace tovarin {

struct UnsyncedMeeting {
  std::string meeting_id;
  std::string started_at;
  std::string ended_at;
  uint64_t duration_sec = 0;
  uint32_t segments_pending = 0;
  uint64_t transcript_chars = 0;
  bool crashed = false;
  std::optional<std::string> owner_user_id;
  uint64_t started_at_ms = 0;  // the sort key; not serialised
};
Record serialize_unsynced_meeting(const UnsyncedMeeting& meeting);

// Every meeting folder under `root` except those in `busy`, oldest start
// first. A meeting whose meta, segment lines or owner cannot be read is left
// out with a log line; a missing or unreadable root lists nothing.
std::vector<UnsyncedMeeting> list_kept_meetings(const fs::path& root, const std::set<std::string, std::less<>>& busy);

}  // namespace tovarin
