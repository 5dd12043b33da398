// Segment records (segments.jsonl) and pending audio files.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "journal/file_ops.h"
#include "journal/journal.h"
#include "journal/meeting_files.h"
#include "journal/strict_json.h"
#include "util/json.h"
#include "util/log.h"

namespace tovarin {

namespace files = journal_files;

namespace {

constexpr std::string_view kSegmentsFile = "segments.jsonl";

// Appends one line under the folder lock. When the file does not end in a
// line break (an earlier append was cut by a crash), the line starts with one,
// so the torn line stays a line of its own that readers skip.
std::expected<void, std::string> append_line(const MeetingEntry& entry, std::string_view line) {
  std::lock_guard lock(*entry.lock);
  if (!files::is_dir(entry.folder)) return std::unexpected(std::string("journal: meeting folder is gone"));
  const fs::path path = entry.folder / kSegmentsFile;
  // Read access is needed for the pread below, and O_APPEND puts each write at the current end of
  // the file.
  const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected("journal: " + files::errno_text(errno));
  std::string fresh;
  std::string_view bytes = line;
  struct stat st {};
  // Starts as a line break so that an empty file, where nothing is read, needs no extra one.
  char last = '\n';
  // A failed look at the last byte is taken as a clean end.
  if (::fstat(fd, &st) == 0 && st.st_size > 0 && ::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') {
    fresh.reserve(line.size() + 1);
    fresh.push_back('\n');
    fresh.append(line);
    // Line break and record go out in one call. After a torn `{"seq":4,"sta` the file continues
    // with a break and then the full new record, so only the torn line is lost.
    bytes = fresh;
  }
  auto written = files::write_all(fd, bytes);
  // Closed before either result is looked at, so a failed write does not leak the descriptor. The
  // close error counts too, because some file systems report a failed write only then.
  const int close_err = ::close(fd) == 0 ? 0 : errno;
  if (!written) return std::unexpected("journal: " + written.error());
  if (close_err != 0) return std::unexpected("journal: " + files::errno_text(close_err));
  return {};
}

}  // namespace

// These words are stored in segments.jsonl and in pending file names, and parse_source must accept
// each of them; changing one makes existing journals unreadable.
std::string_view source_text(SegmentSource source) {
  switch (source) {
    case SegmentSource::You: return "you";
    case SegmentSource::Mic: return "mic";
    case SegmentSource::Others: return "others";
  }
  // Reached only by a value outside the enumerators, for which the switch has no case.
  return "mic";
}

std::optional<SegmentSource> parse_source(std::string_view text) {
  if (text == "you") return SegmentSource::You;
  if (text == "mic") return SegmentSource::Mic;
  if (text == "others") return SegmentSource::Others;
  return std::nullopt;
}

std::string_view status_text(SegmentStatus status) {
  switch (status) {
    case SegmentStatus::Queued: return "queued";
    case SegmentStatus::Ok: return "ok";
    case SegmentStatus::Failed: return "failed";
    case SegmentStatus::Silent: return "silent";
  }
  return "queued";
}

std::optional<SegmentStatus> parse_status(std::string_view text) {
  if (text == "queued") return SegmentStatus::Queued;
  if (text == "ok") return SegmentStatus::Ok;
  if (text == "failed") return SegmentStatus::Failed;
  if (text == "silent") return SegmentStatus::Silent;
  return std::nullopt;
}

// Queued is the one state that still awaits a result; upsert_record uses this to keep a late
// queued record from undoing one.
bool is_final(SegmentStatus status) { return status != SegmentStatus::Queued; }

std::string segment_record_line(const SegmentRecord& r) {
  Record out = Record::object();
  out["seq"] = r.seq;
  out["source"] = source_text(r.source);
  out["start_ms"] = r.start_ms;
  out["end_ms"] = r.end_ms;
  out["speech_ms"] = r.speech_ms;
  out["status"] = status_text(r.status);
  // Empty text, no error and an unset filter flag are left out, and parse_segment_record restores
  // the same values from their absence.
  if (!r.text.empty()) out["text"] = r.text;
  if (r.error) out["error"] = *r.error;
  if (r.filtered) out["filtered"] = true;
  std::string line;
  line.reserve(128);
  line = to_compact_text(out);
  line.push_back('\n');
  return line;
}

// Each field lookup has two layers: the outer one fails on a bad value, the inner one is empty
// when the key is absent. Required fields reject the line in both cases, optional ones only in the
// first. One bad field drops the whole record, so no half-filled one gets through.
std::optional<SegmentRecord> parse_segment_record(std::string_view line) {
  namespace sj = strict_json;
  auto object = sj::parse_object(line);
  if (!object) return std::nullopt;
  SegmentRecord r;
  // The limit passed here makes the narrowing cast below lossless.
  const auto seq = sj::unsigned_field(*object, "seq", std::numeric_limits<uint32_t>::max());
  if (!seq || !*seq) return std::nullopt;
  r.seq = static_cast<uint32_t>(**seq);
  const auto source = sj::string_field(*object, "source");
  if (!source || !*source) return std::nullopt;
  const auto source_value = parse_source(**source);
  if (!source_value) return std::nullopt;
  r.source = *source_value;
  const auto start = sj::unsigned_field(*object, "start_ms", std::numeric_limits<uint64_t>::max());
  if (!start || !*start) return std::nullopt;
  r.start_ms = **start;
  const auto end = sj::unsigned_field(*object, "end_ms", std::numeric_limits<uint64_t>::max());
  if (!end || !*end) return std::nullopt;
  r.end_ms = **end;
  const auto speech = sj::unsigned_field(*object, "speech_ms", std::numeric_limits<uint32_t>::max());
  if (!speech) return std::nullopt;
  r.speech_ms = static_cast<uint32_t>(speech->value_or(0));
  const auto status = sj::string_field(*object, "status");
  if (!status || !*status) return std::nullopt;
  const auto status_value = parse_status(**status);
  if (!status_value) return std::nullopt;
  r.status = *status_value;
  auto text = sj::string_field(*object, "text");
  if (!text) return std::nullopt;
  r.text = text->value_or(std::string());
  auto error = sj::nullable_string_field(*object, "error");
  if (!error) return std::nullopt;
  r.error = std::move(*error);
  const auto filtered = sj::bool_field(*object, "filtered");
  if (!filtered) return std::nullopt;
  r.filtered = filtered->value_or(false);
  return r;
}

// Merges one record into the map by seq, where a later record normally wins. Two cases keep the
// old one: queued never replaces a final state, and failed never replaces ok. So failed then ok
// ends as ok, ok then failed stays ok, and ok then ok takes the newer text.
void upsert_record(SegmentRecords& records, const SegmentRecord& record) {
  // Inserts only when the seq is new; otherwise the iterator points at the existing record, which
  // the rules below compare with.
  auto [it, added] = records.try_emplace(record.seq, record);
  if (added) return;
  if (record.status == SegmentStatus::Queued && is_final(it->second.status)) return;
  if (record.status == SegmentStatus::Failed && it->second.status == SegmentStatus::Ok) return;
  it->second = record;
}

SegmentRecord failed_segment_record(uint32_t seq, SegmentSource source, uint64_t start_ms, uint64_t end_ms,
                                    uint32_t speech_ms, std::string error) {
  SegmentRecord r;
  r.seq = seq;
  r.source = source;
  r.start_ms = start_ms;
  r.end_ms = end_ms;
  r.speech_ms = speech_ms;
  r.status = SegmentStatus::Failed;
  r.error = std::move(error);
  return r;
}

// Replays the file from top to bottom through upsert_record, the same rule that merge applies in
// memory, so several lines for one seq fold into one record.
std::expected<SegmentRecords, std::string> read_segment_records(const fs::path& folder) {
  SegmentRecords records;
  auto text = files::read_meeting_file(folder, {}, kSegmentsFile, files::kSegmentsFileCap);
  if (!text) {
    // A meeting without any appended segment has no such file, which is an empty result and not an
    // error.
    if (text.error().missing) return records;
    return std::unexpected("journal: " + text.error().text);
  }
  // Line by line: a line that is not valid UTF-8 (a cut multi-byte character
  // included) fails on its own and costs no other line.
  std::string_view rest = *text;
  while (!rest.empty()) {
    const size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    // The last piece is handled even without a line break, so a complete record that lost only its
    // break still counts.
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    if (auto record = parse_segment_record(line)) upsert_record(records, *record);
  }
  return records;
}

// ---- MeetingJournal ----

SegmentRecords MeetingJournal::records() const {
  // Returns a copy made under the lock, so the caller can go through it while other threads merge.
  std::lock_guard lock(records_mutex_);
  return records_;
}

void MeetingJournal::merge(const SegmentRecord& record) {
  std::lock_guard lock(records_mutex_);
  upsert_record(records_, record);
}

bool append_segment_record(MeetingJournal& journal, const SegmentRecord& record) {
  const std::string line = segment_record_line(record);
  // The folder lock and the records mutex are taken one after the other, never together, so they
  // cannot deadlock against each other.
  auto written = append_line(journal.entry(), line);  // folder lock released on return
  if (!written) log_line("journal append failed for seq " + std::to_string(record.seq) + ": " + written.error());
  // Merged even when the append failed, so the running session keeps the segment; the return value
  // tells only whether it reached the file.
  journal.merge(record);
  return written.has_value();
}

// ---- Pending audio ----

std::string pending_file_name(uint32_t seq, SegmentSource source) {
  std::string name = std::to_string(seq);
  name.push_back('-');
  name.append(source_text(source));
  name.append(".wav");
  return name;
}

// The reverse of pending_file_name: "12-you.wav" gives 12 and You. It is looser about leading
// zeros, so "012-you.wav" names the same segment, and the functions below allow for several files
// per segment.
std::optional<std::pair<uint32_t, SegmentSource>> parse_pending_file_name(std::string_view name) {
  constexpr std::string_view kExt = ".wav";
  if (name.size() < 4 || !name.ends_with(kExt)) return std::nullopt;
  const std::string_view stem = name.substr(0, name.size() - kExt.size());
  const size_t dash = stem.find('-');
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  uint64_t seq = 0;
  for (const char c : stem.substr(0, dash)) {
    if (c < '0' || c > '9') return std::nullopt;
    seq = seq * 10 + static_cast<uint64_t>(c - '0');
    // Checked after every digit, so seq is at most 4294967295 before the next multiplication and
    // the 64-bit value cannot overflow however long the name is.
    if (seq > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  }
  const auto source = parse_source(stem.substr(dash + 1));
  if (!source) return std::nullopt;
  return std::pair{static_cast<uint32_t>(seq), *source};
}

std::expected<void, std::string> write_pending_audio(const MeetingEntry& entry, uint32_t seq, SegmentSource source,
                                                     std::string_view wav) {
  std::lock_guard lock(*entry.lock);
  const fs::path pending = entry.folder / "pending";
  // The folder is not created again here, so audio arriving after the meeting was deleted gives an
  // error instead of bringing it back.
  if (!files::is_dir(pending)) return std::unexpected(std::string("journal: pending folder is gone"));
  if (auto r = files::replace_file(pending, pending_file_name(seq, source), wav); !r)
    return std::unexpected("journal: " + r.error());
  return {};
}

namespace {

// Every recognised name in the pending folder, with the segment it names.
std::vector<std::pair<std::pair<uint32_t, SegmentSource>, std::string>> pending_entries(const fs::path& folder) {
  std::vector<std::pair<std::pair<uint32_t, SegmentSource>, std::string>> out;
  auto dir_fd = files::open_meeting_dir(folder, "pending");
  // A pending folder that is missing or cannot be opened counts as having no files.
  if (!dir_fd) return out;
  DIR* dir = ::fdopendir(dir_fd->fd);
  if (dir == nullptr) return out;
  // From here the stream owns the descriptor; leaving it in dir_fd would close it twice.
  dir_fd->fd = -1;  // closedir closes it
  while (const dirent* d = ::readdir(dir)) {
    if (auto parsed = parse_pending_file_name(d->d_name)) out.emplace_back(*parsed, d->d_name);
  }
  ::closedir(dir);
  return out;
}

}  // namespace

std::vector<std::pair<uint32_t, SegmentSource>> list_pending_segments(const fs::path& folder) {
  std::vector<std::pair<uint32_t, SegmentSource>> out;
  for (auto& [segment, name] : pending_entries(folder)) out.push_back(segment);
  std::sort(out.begin(), out.end());
  // Two spellings such as "7-mic.wav" and "007-mic.wav" give the same pair, which must count as
  // one pending segment.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<std::string> pending_file_names(const fs::path& folder, uint32_t seq, SegmentSource source) {
  const std::string plain = pending_file_name(seq, source);
  std::vector<std::string> names;
  for (auto& [segment, name] : pending_entries(folder)) {
    if (segment == std::pair{seq, source}) names.push_back(std::move(name));
  }
  // The plain name sorts first because false is less than true, and the others follow in text
  // order: for seq 7, "7-mic.wav" comes before "007-mic.wav". read_pending_audio relies on this
  // when it takes the front.
  std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
    return std::pair{a != plain, a} < std::pair{b != plain, b};
  });
  return names;
}

std::expected<std::string, std::string> read_pending_audio(const fs::path& folder, uint32_t seq,
                                                           SegmentSource source) {
  const auto names = pending_file_names(folder, seq, source);
  // Nothing under any name reads as the plain name missing.
  const std::string name = names.empty() ? pending_file_name(seq, source) : names.front();
  auto bytes = files::read_meeting_file(folder, "pending", name, files::kPendingAudioCap);
  if (!bytes) return std::unexpected(bytes.error().text);
  return std::move(*bytes);
}

// Removes every spelling of the segment's name, since one left behind would make
// list_pending_segments report it again. Results are ignored, so a file that is already gone does
// no harm.
void remove_pending_audio(const fs::path& folder, uint32_t seq, SegmentSource source) {
  auto dir = files::open_meeting_dir(folder, "pending");
  if (!dir) return;
  // unlinkat works on the name inside the opened folder and removes a link itself, not its target.
  for (const auto& name : pending_file_names(folder, seq, source)) ::unlinkat(dir->fd, name.c_str(), 0);
}

}  // namespace tovarin
