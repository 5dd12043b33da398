// The meeting journal: one folder per meeting under the application data
// folder's "meetings" folder, so that nothing of a meeting is lost when the
// program crashes, is quit or loses its connection.
//
//   meetings/{id}/meta.json        the meeting's Meta, pretty JSON, replaced whole
//   meetings/{id}/owner            the account id that recorded it, replaced whole
//   meetings/{id}/segments.jsonl   one compact JSON line per segment record, appended
//   meetings/{id}/pending/         "{seq}-{source}.wav" of segments waiting for upload
//
// What is guaranteed:
// - meta.json, owner and every pending WAV are written under "<name>.tmp" in the
//   same folder, flushed to disk and renamed over the old file: a reader sees
//   either the old or the new file whole, never a torn one, and a ".tmp" file
//   is never read as data.
// - segments.jsonl is only appended to, one line per write call. A crash can
//   leave at most one torn last line; readers skip it, and the next append
//   starts on a fresh line so it never glues onto the torn one.
// - Readers take no lock and never fail on bad content: they skip what does not
//   parse (segments) or answer an error (meta.json).
// - Deleting a meeting removes symbolic links, never what they point to.
//
// Locks: every file operation on a meeting folder holds that folder's lock
// (shared by all `MeetingEntry` copies for the folder, handed out by
// `MEETING_REGISTRY`) for the one operation only. A `MeetingJournal`'s records
// mutex is taken only after the folder lock is released; the two are never
// held together, and neither is taken while the recorder's or an upload
// worker's mutex is held. The registry mutex is never held across file I/O.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "util/result.h"

namespace tovarin {

namespace fs = std::filesystem;

// ---- Application data folder and meeting ids ----

// <XDG data folder>/<application identifier> (util/xdg_paths.h);
// created (with missing parents) mode 0700 when missing.
// Failure → "app data folder: {e}".
[[nodiscard]] std::expected<fs::path, std::string> app_data_dir();

// The "meetings" folder of `app_data` (the application data folder of this
// process when not given), created with missing parents when missing.
// Failure → "app data folder: {e}".
[[nodiscard]] std::expected<fs::path, std::string> meetings_root_dir();
[[nodiscard]] std::expected<fs::path, std::string> meetings_root_dir(const fs::path& app_data);

// Trimmed, 36 bytes, "-" at 8, 13, 18 and 23, ASCII hex digits elsewhere;
// answers the text with A-Z lowered. None for anything else.
std::optional<std::string> validate_meeting_id(std::string_view text);

// ---- Folder locks ----

// A meeting's folder path and the one lock shared by every entry alive for
// that folder. Copies share the lock.
struct MeetingEntry {
  fs::path folder;
  std::shared_ptr<std::mutex> lock;
};

// Hands out one lock per folder path without keeping the locks of finished
// meetings alive: an entry whose lock nobody holds is dead and is purged by a
// later `open` that needs a new lock.
class MeetingRegistry {
 public:
  MeetingRegistry();
  MeetingRegistry(const MeetingRegistry&) = delete;
  MeetingRegistry& operator=(const MeetingRegistry&) = delete;

  MeetingEntry open(const fs::path& folder);
  // Entries in the map, dead ones included (for tests).
  size_t size() const;

 private:
  struct SeededHash {
    uint64_t seed;
    size_t operator()(const std::string& key) const;
  };
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::weak_ptr<std::mutex>, SeededHash> locks_;
};

// The process-wide registry, built on first use.
MeetingRegistry& MEETING_REGISTRY();

// `validate_meeting_id` and a registry entry for meetings/{normalised id};
// "invalid_meeting_id" when the id is refused. Nothing is created on disk.
[[nodiscard]] std::expected<MeetingEntry, std::string> open_meeting_entry(const fs::path& meetings_dir,
                                                                          std::string_view id);
[[nodiscard]] std::expected<MeetingEntry, std::string> open_meeting_entry(MeetingRegistry& registry,
                                                                          const fs::path& meetings_dir,
                                                                          std::string_view id);

// True when anything at all is at the meeting's folder path: a folder, a file,
// or a symbolic link (even a dangling one). A start must not reuse such a path.
bool meeting_path_taken(const MeetingEntry& entry);

// Walks a meetings folder: answers the next folder holding a regular meta.json
// whose name is a normalised meeting id, or none at the end. A folder with a
// meta.json whose name is not exactly a lower-case meeting id is skipped with a
// diagnostic line: names are case-sensitive here, and opening the lower-cased
// name would reach a different folder.
std::optional<std::string> next_meeting_dir(fs::directory_iterator& it);

// ---- meta.json and owner ----

enum class MeetingStatus { Recording, Stopped };

struct Meta {
  std::string meeting_id;
  std::string started_at;
  std::optional<std::string> ended_at;
  MeetingStatus status = MeetingStatus::Recording;
  bool had_system_audio = false;
  uint64_t started_at_ms = 0;
  std::optional<uint64_t> ended_at_ms;
  bool operator==(const Meta&) const = default;
};

// meta.json text: two-space indent, keys in declared order, no final line break.
std::string meta_json_text(const Meta& meta);
// Strict reading of meta.json text; the error is the reader's message.
Result<Meta> parse_meta_json(std::string_view text);

// Creates {folder}/pending with missing parents, then writes meta.json.
[[nodiscard]] std::expected<void, std::string> create_meeting_journal(const MeetingEntry& entry, const Meta& meta);
// Replaces meta.json; "journal: meeting folder is gone" when the folder is not
// a directory, "journal: {e}" when the write or rename fails.
[[nodiscard]] std::expected<void, std::string> write_meeting_meta(const MeetingEntry& entry, const Meta& meta);
// "journal: {e}" when unreadable, "journal meta: {e}" when not a valid Meta.
[[nodiscard]] std::expected<Meta, std::string> read_meeting_meta(const fs::path& folder);
// Replaces the owner file with exactly these bytes; errors as write_meeting_meta.
[[nodiscard]] std::expected<void, std::string> write_meeting_owner(const MeetingEntry& entry,
                                                                   std::string_view account_id);
// The trimmed account id, or none when missing or not 1-128 of ASCII letters,
// digits, "_" and "-". A file that cannot be read or is refused (a link, not a
// regular file, too large) is "journal: {e}": the owner decides which account
// may upload the meeting, so an owner that could not be read never becomes
// "no owner".
[[nodiscard]] std::expected<std::optional<std::string>, std::string> read_meeting_owner(const fs::path& folder);

// What a recording knows of itself that its stopped meta.json needs.
struct SessionStamp {
  std::string meeting_id;
  std::string started_at;
  uint64_t started_at_ms = 0;
  bool had_system_audio = false;
  uint64_t stop_ms = 0;  // 0 while not stopped
};

Meta build_stopped_meta(const SessionStamp& session, uint64_t end_ms);

// Removes the meeting folder and everything in it without following links; a
// folder already gone is success; otherwise "journal: {e}".
[[nodiscard]] std::expected<void, std::string> delete_meeting_journal(const MeetingEntry& entry);

// ---- Segment records ----

enum class SegmentSource { You, Mic, Others };  // sort order within a seq
enum class SegmentStatus { Queued, Ok, Failed, Silent };

std::string_view source_text(SegmentSource source);
std::optional<SegmentSource> parse_source(std::string_view text);
std::string_view status_text(SegmentStatus status);
std::optional<SegmentStatus> parse_status(std::string_view text);
bool is_final(SegmentStatus status);

// One line of segments.jsonl.
struct SegmentRecord {
  uint32_t seq = 0;
  SegmentSource source = SegmentSource::Mic;
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;
  uint32_t speech_ms = 0;
  SegmentStatus status = SegmentStatus::Queued;
  std::string text;                  // written only when not empty
  std::optional<std::string> error;  // written only when set
  bool filtered = false;             // written only when true
  bool operator==(const SegmentRecord&) const = default;
};

using SegmentRecords = std::map<uint32_t, SegmentRecord>;

// The compact line with its "\n".
std::string segment_record_line(const SegmentRecord& record);
// One line without its line break; none when it is not a valid record.
std::optional<SegmentRecord> parse_segment_record(std::string_view line);
// The merge rule: a later record replaces the kept one, except that a "queued"
// record never replaces a final one and a "failed" one never replaces "ok" (a
// transcript once had is never lost to a later upload of the same segment).
void upsert_record(SegmentRecords& records, const SegmentRecord& record);

SegmentRecord failed_segment_record(uint32_t seq, SegmentSource source, uint64_t start_ms, uint64_t end_ms,
                                    uint32_t speech_ms, std::string error);

// Every record of {folder}/segments.jsonl merged in file order; lines that are
// not valid records (a torn last line included) are skipped; a missing file
// reads as empty. A file that cannot be read or is refused (a link, not a
// regular file, too large) is "journal: {e}": reading it as empty would let a
// discard delete a transcript.
[[nodiscard]] std::expected<SegmentRecords, std::string> read_segment_records(const fs::path& folder);

// ---- The shared journal handle of a recorded or resumed meeting ----

class MeetingJournal {
 public:
  explicit MeetingJournal(MeetingEntry entry, SegmentRecords seed = {})
      : entry_(std::move(entry)), records_(std::move(seed)) {}
  MeetingJournal(const MeetingJournal&) = delete;
  MeetingJournal& operator=(const MeetingJournal&) = delete;

  const MeetingEntry& entry() const { return entry_; }
  // A copy of the latest record of every seq appended through this handle.
  SegmentRecords records() const;
  void merge(const SegmentRecord& record);

 private:
  MeetingEntry entry_;
  mutable std::mutex records_mutex_;
  SegmentRecords records_;
};

// Appends the record's line to segments.jsonl under the folder lock, then
// merges it into the journal's records whether or not the line reached the
// file. A failure is logged as "journal append failed for seq {seq}: {e}".
// Answers whether the line was written (callers that must know, such as the
// uploader before it deletes audio, check it; others may ignore it).
bool append_segment_record(MeetingJournal& journal, const SegmentRecord& record);

// Stamps the stopped meta.json: end = session.stop_ms, or now when 0. A
// failure is logged as "could not mark meeting stopped: {e}".
void mark_meeting_stopped(const MeetingJournal& journal, const SessionStamp& session);

// ---- Pending audio ----

std::string pending_file_name(uint32_t seq, SegmentSource source);
std::optional<std::pair<uint32_t, SegmentSource>> parse_pending_file_name(std::string_view name);

// Writes the WAV bytes as pending/{seq}-{source}.wav through its ".tmp" name;
// "journal: pending folder is gone" or "journal: {e}".
[[nodiscard]] std::expected<void, std::string> write_pending_audio(const MeetingEntry& entry, uint32_t seq,
                                                                   SegmentSource source, std::string_view wav);

// Recognised pending files by ascending seq, then source, each segment once
// (names with leading zeros name the same segment as the plain name); empty
// when the folder cannot be listed. Links are not followed.
std::vector<std::pair<uint32_t, SegmentSource>> list_pending_segments(const fs::path& folder);

// The names of the pending files of one segment, the plain name first.
std::vector<std::string> pending_file_names(const fs::path& folder, uint32_t seq, SegmentSource source);

// The audio of a pending segment: its plain name, else another name of it.
// Refused like every meeting file (link, not regular, over the cap); the
// error is the system's text or what was refused, without a prefix.
[[nodiscard]] std::expected<std::string, std::string> read_pending_audio(const fs::path& folder, uint32_t seq,
                                                                         SegmentSource source);

// Deletes every pending file of the segment (links themselves, never what they
// point to); every error is ignored.
void remove_pending_audio(const fs::path& folder, uint32_t seq, SegmentSource source);

}  // namespace tovarin
