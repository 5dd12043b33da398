// Meeting folders: the data folder, ids, folder locks, meta.json, owner and
// deletion.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <limits>
#include <random>

#include "journal/file_ops.h"
#include "journal/journal.h"
#include "journal/meeting_files.h"
#include "journal/strict_json.h"
#include "journal/unicode_text.h"
#include "tovarin_settings.h"
#include "util/json.h"
#include "util/log.h"
#include "util/result.h"
#include "util/time_text.h"
#include "util/xdg_paths.h"

namespace tovarin {

namespace files = journal_files;

namespace {

// Also the mark of a meeting folder: next_meeting_dir passes over a folder without a regular file
// of this name.
constexpr std::string_view kMetaFile = "meta.json";
constexpr std::string_view kOwnerFile = "owner";

// Replaces one file of a meeting folder under the folder lock.
std::expected<void, std::string> replace_in_meeting(const MeetingEntry& entry, std::string_view name,
                                                    std::string_view bytes) {
  // Held over both the check and the write, so delete_meeting_journal, which takes the same lock,
  // cannot remove the folder between them.
  std::lock_guard lock(*entry.lock);
  if (!files::is_dir(entry.folder)) return std::unexpected(std::string("journal: meeting folder is gone"));
  if (auto r = files::replace_file(entry.folder, name, bytes); !r) return std::unexpected("journal: " + r.error());
  return {};
}

bool owner_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

}  // namespace

// ---- Application data folder and ids ----

std::expected<fs::path, std::string> app_data_dir() {
  const auto base = xdg_base_dir(XdgBase::data);
  if (!base) return std::unexpected(std::string("app data folder: no home folder"));
  fs::path dir = *base / settings::kAppIdentifier;
  // Mode 0700 keeps a newly made data folder private to the user.
  if (auto r = files::make_dirs(dir, 0700); !r) return std::unexpected("app data folder: " + r.error());
  return dir;
}

std::expected<fs::path, std::string> meetings_root_dir(const fs::path& app_data) {
  fs::path dir = app_data / "meetings";
  if (auto r = files::make_dirs(dir, 0777); !r) return std::unexpected("app data folder: " + r.error());
  return dir;
}

std::expected<fs::path, std::string> meetings_root_dir() {
  auto data = app_data_dir();
  if (!data) return std::unexpected(data.error());
  return meetings_root_dir(*data);
}

// Accepts the 8-4-4-4-12 hex form, with surrounding whitespace and upper-case digits allowed, and
// returns it trimmed and in lower case. The result holds only hex digits and dashes, so it can be
// joined to a path as one component without adding a separator or "..".
std::optional<std::string> validate_meeting_id(std::string_view text) {
  const std::string_view id = trim_unicode_whitespace(text);
  // 32 hex digits and 4 dashes. The size is checked before the loop, which relies on the fixed
  // dash positions.
  if (id.size() != 36) return std::nullopt;
  std::string out(id);
  for (size_t i = 0; i < out.size(); ++i) {
    char& c = out[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return std::nullopt;
      continue;
    }
    if (c >= 'A' && c <= 'F') {
      c = static_cast<char>(c - 'A' + 'a');
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return std::nullopt;
    }
  }
  return out;
}

// ---- Registry ----

size_t MeetingRegistry::SeededHash::operator()(const std::string& key) const {
  // FNV-1a from a random basis, then a splitmix64 finish: keys chosen by
  // someone else cannot be lined up into one bucket.
  uint64_t h = seed;
  // Reading the bytes as unsigned keeps those above 0x7F from being sign-extended into the upper
  // bits of the hash.
  for (const unsigned char c : key) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  h += 0x9e3779b97f4a7c15ULL;
  h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ULL;
  h = (h ^ (h >> 27)) * 0x94d049bb133111ebULL;
  return static_cast<size_t>(h ^ (h >> 31));
}

// Each random_device call gives 32 bits; one is shifted into the upper half so that the seed fills
// all 64.
MeetingRegistry::MeetingRegistry()
    : locks_(16, SeededHash{(static_cast<uint64_t>(std::random_device{}()) << 32) ^ std::random_device{}()}) {}

// Hands out the same mutex for the same folder for as long as some MeetingEntry holds it. The map
// keeps weak pointers, so the entries own the locks and a lock dies with its last entry. The key
// is the path text as given: two spellings of one folder would get two separate locks, which is
// why callers should build paths from a normalised id.
MeetingEntry MeetingRegistry::open(const fs::path& folder) {
  const std::string key = folder.string();
  std::lock_guard guard(mutex_);
  if (auto it = locks_.find(key); it != locks_.end()) {
    // The lookup can find a lock whose last holder is gone; lock() then gives null and the code
    // goes on to make a new one.
    if (auto live = it->second.lock()) return {folder, std::move(live)};
  }
  // Dead items are swept only when a new lock is needed, which keeps the map from growing with
  // every meeting ever opened.
  std::erase_if(locks_, [](const auto& item) { return item.second.expired(); });
  auto lock = std::make_shared<std::mutex>();
  locks_[key] = lock;
  return {folder, std::move(lock)};
}

// Counts the items in the map, which may include expired ones that no later open() has swept yet.
size_t MeetingRegistry::size() const {
  std::lock_guard guard(mutex_);
  return locks_.size();
}

MeetingRegistry& MEETING_REGISTRY() {
  static MeetingRegistry* registry = new MeetingRegistry();  // never destroyed: threads may outlive exit
  return *registry;
}

std::expected<MeetingEntry, std::string> open_meeting_entry(MeetingRegistry& registry, const fs::path& meetings_dir,
                                                            std::string_view id) {
  // Normalising before the registry is asked means that an id in upper case and the same id in
  // lower case reach one folder and one lock.
  auto normalised = validate_meeting_id(id);
  if (!normalised) return std::unexpected(std::string("invalid_meeting_id"));
  return registry.open(meetings_dir / *normalised);
}

std::expected<MeetingEntry, std::string> open_meeting_entry(const fs::path& meetings_dir, std::string_view id) {
  return open_meeting_entry(MEETING_REGISTRY(), meetings_dir, id);
}

bool meeting_path_taken(const MeetingEntry& entry) {
  struct stat st {};
  // lstat looks at the name itself, so even a link that points nowhere counts as taken.
  return ::lstat(entry.folder.c_str(), &st) == 0;
}

// Returns the next meeting id and leaves the iterator just past it, so the caller can repeat the
// call until it gets nullopt. The order is whatever the file system gives.
std::optional<std::string> next_meeting_dir(fs::directory_iterator& it) {
  std::error_code ec;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // A failed step ends the walk; the ids returned by earlier calls stay with the caller.
    if (ec) {
      it = fs::directory_iterator();
      break;
    }
    // A copy, since the iterator moves on before the function returns.
    const fs::path path = it->path();
    struct stat st {};
    if (::stat((path / kMetaFile).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const std::string name = path.filename().string();
    auto id = validate_meeting_id(name);
    if (!id) continue;
    // The id would be turned into a lower-case path later, which on a case-sensitive file system
    // names a different folder than this one.
    if (*id != name) {
      log_line("skipping meeting " + lossy_utf8(name) + ": folder name is not a lower-case meeting id");
      continue;
    }
    it.increment(ec);
    if (ec) it = fs::directory_iterator();
    return id;
  }
  return std::nullopt;
}

// ---- meta.json ----

std::string meta_json_text(const Meta& meta) {
  Record out = Record::object();
  out["meeting_id"] = meta.meeting_id;
  out["started_at"] = meta.started_at;
  // Both end fields are written as null while there is no end, rather than being left out.
  out["ended_at"] = meta.ended_at ? Record(*meta.ended_at) : Record(nullptr);
  out["status"] = meta.status == MeetingStatus::Recording ? "recording" : "stopped";
  out["had_system_audio"] = meta.had_system_audio;
  out["started_at_ms"] = meta.started_at_ms;
  out["ended_at_ms"] = meta.ended_at_ms ? Record(*meta.ended_at_ms) : Record(nullptr);
  return to_pretty_text(out);
}

// TRY returns early with the error of the failed step. The id, the start text and the status are
// required; the remaining fields may be absent and then take a default or stay empty.
Result<Meta> parse_meta_json(std::string_view text) {
  namespace sj = strict_json;
  const auto object = TRY(sj::parse_object(text));
  Meta meta;
  auto id = TRY(sj::string_field(object, "meeting_id"));
  if (!id) return std::unexpected(sj::missing("meeting_id"));
  meta.meeting_id = std::move(*id);
  auto started = TRY(sj::string_field(object, "started_at"));
  if (!started) return std::unexpected(sj::missing("started_at"));
  meta.started_at = std::move(*started);
  meta.ended_at = TRY(sj::nullable_string_field(object, "ended_at"));
  const auto status = TRY(sj::string_field(object, "status"));
  if (!status) return std::unexpected(sj::missing("status"));
  if (*status == "recording") {
    meta.status = MeetingStatus::Recording;
  } else if (*status == "stopped") {
    meta.status = MeetingStatus::Stopped;
  } else {
    return std::unexpected("unknown status `" + *status + "`, expected `recording` or `stopped`");
  }
  // An absent flag reads as false and an absent start as 0, so such a meta still parses; a meeting
  // with start 0 sorts first in the listing.
  meta.had_system_audio = TRY(sj::bool_field(object, "had_system_audio")).value_or(false);
  meta.started_at_ms =
      TRY(sj::unsigned_field(object, "started_at_ms", std::numeric_limits<uint64_t>::max())).value_or(0);
  meta.ended_at_ms = TRY(sj::nullable_unsigned_field(object, "ended_at_ms"));
  return meta;
}

std::expected<void, std::string> create_meeting_journal(const MeetingEntry& entry, const Meta& meta) {
  {
    // The lock is released before the meta is written, because write_meeting_meta takes the same
    // non-recursive mutex and would deadlock. The folder has to exist by then, since that write
    // refuses a folder that is gone.
    std::lock_guard lock(*entry.lock);
    if (auto r = files::make_dirs(entry.folder / "pending", 0777); !r) return std::unexpected("journal: " + r.error());
  }
  return write_meeting_meta(entry, meta);
}

std::expected<void, std::string> write_meeting_meta(const MeetingEntry& entry, const Meta& meta) {
  return replace_in_meeting(entry, kMetaFile, meta_json_text(meta));
}

std::expected<Meta, std::string> read_meeting_meta(const fs::path& folder) {
  auto text = files::read_meeting_file(folder, {}, kMetaFile, files::kSmallFileCap);
  if (!text) return std::unexpected("journal: " + text.error().text);
  auto meta = parse_meta_json(*text);
  if (!meta) return std::unexpected("journal meta: " + meta.error());
  return meta;
}

// ---- owner ----

std::expected<void, std::string> write_meeting_owner(const MeetingEntry& entry, std::string_view account_id) {
  return replace_in_meeting(entry, kOwnerFile, account_id);
}

// Three outcomes: an id, no owner, or an error. A missing file and content that is not a valid id
// both mean no owner, while a file that exists but cannot be read is an error, so a caller does
// not mistake it for an unowned meeting.
std::expected<std::optional<std::string>, std::string> read_meeting_owner(const fs::path& folder) {
  auto text = files::read_meeting_file(folder, {}, kOwnerFile, files::kSmallFileCap);
  if (!text) {
    if (text.error().missing) return std::nullopt;
    return std::unexpected("journal: " + text.error().text);
  }
  // Only ASCII survives the rule below, so a non-UTF-8 file fails it too.
  const std::string_view owner = trim_unicode_whitespace(*text);
  if (owner.empty() || owner.size() > 128) return std::nullopt;
  for (const char c : owner) {
    if (!owner_char(c)) return std::nullopt;
  }
  return std::string(owner);
}

// ---- stop and deletion ----

Meta build_stopped_meta(const SessionStamp& session, uint64_t end_ms) {
  // The whole meta is rebuilt from the session stamp, without reading the old file, so stopping
  // does not depend on meta.json being readable.
  Meta meta;
  meta.meeting_id = session.meeting_id;
  meta.started_at = session.started_at;
  meta.ended_at = format_utc_timestamp(end_ms);
  meta.status = MeetingStatus::Stopped;
  meta.had_system_audio = session.had_system_audio;
  meta.started_at_ms = session.started_at_ms;
  meta.ended_at_ms = end_ms;
  return meta;
}

void mark_meeting_stopped(const MeetingJournal& journal, const SessionStamp& session) {
  // A stop time of 0 means none was noted, and the current time is used instead.
  const uint64_t end = session.stop_ms != 0 ? session.stop_ms : unix_time_ms();
  // A failure is only logged. The meta on disk may then still say recording, which
  // list_kept_meetings reports as crashed.
  if (auto r = write_meeting_meta(journal.entry(), build_stopped_meta(session, end)); !r)
    log_line("could not mark meeting stopped: " + r.error());
}

std::expected<void, std::string> delete_meeting_journal(const MeetingEntry& entry) {
  // Waits for a write in progress under this lock; a writer that comes later finds the folder gone
  // and gives an error.
  std::lock_guard lock(*entry.lock);
  if (auto r = files::remove_tree(entry.folder); !r) return std::unexpected("journal: " + r.error());
  return {};
}

}  // namespace tovarin
