/*
 * Turns a meeting's segment records into transcript text and counts, then into the stop summary.
 * assemble_transcript gathers every known seq, sorts each into one outcome, orders the lines that
 * have text and drops microphone echoes while joining them. The echo test compares sets of words
 * made by word_set, which cleans the text and lets next_clean_word split it. build_stop_result
 * adds the times from Meta, and serialize_stop_result produces the record.
 */
#include "journal/assembly.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <limits>
#include <set>

#include "journal/unicode_text.h"
#include "util/time_text.h"

namespace tovarin {

namespace {

// Widens a microphone line on both sides when looking for its source: a line from 10000 to 12000
// is compared with others lines touching 8500 to 13500.
constexpr uint64_t kEchoWindowMs = 1500;

bool is_word_char(UChar32 c) {
  // Apostrophes stay so that "don't" remains one word; next_clean_word later strips those used as
  // quotes.
  if (c == '\'') return true;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto category = static_cast<UCharCategory>(u_charType(c));
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

// Both You and Mic count as the microphone side.
bool is_mic(SegmentSource source) { return source != SegmentSource::Others; }

// Either similarity of the two word sets reaching one half makes `m` an echo.
bool echoes(const std::set<std::string>& m, const std::set<std::string>& o) {
  // With 3 words in m, 8 in o and 2 shared, the union is 9: overlap is 2/9 = 0.22, but containment
  // is 2/3 = 0.67, so m is an echo. This catches a short fragment of a longer line.
  size_t shared = 0;
  for (const auto& word : m) shared += o.count(word);
  const size_t united = m.size() + o.size() - shared;
  const float overlap = united == 0 ? 0.0f : static_cast<float>(shared) / static_cast<float>(united);
  // Containment needs a few words: two common words would match anything.
  const float containment = m.size() >= 3 ? static_cast<float>(shared) / static_cast<float>(m.size()) : 0.0f;
  return std::max(overlap, containment) >= 0.5f;
}

bool is_echo(const TranscriptLine& m, const std::vector<const TranscriptLine*>& others) {
  if (others.empty()) return false;
  const auto words = word_set(m.text);
  if (words.empty()) return false;
  // Both ends are clamped because unsigned arithmetic would wrap: a start of 1000 gives 0, not a
  // huge value that would exclude the lines nearby.
  const uint64_t from = m.start_ms < kEchoWindowMs ? 0 : m.start_ms - kEchoWindowMs;
  const uint64_t to = m.end_ms > std::numeric_limits<uint64_t>::max() - kEchoWindowMs
                          ? std::numeric_limits<uint64_t>::max()
                          : m.end_ms + kEchoWindowMs;
  for (const TranscriptLine* o : others) {
    // The limits are inclusive, so a line ending exactly at `from` is still compared.
    if (o->end_ms < from || o->start_ms > to) continue;
    const auto other_words = word_set(o->text);
    if (other_words.empty()) continue;
    if (echoes(words, other_words)) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> next_clean_word(std::string_view& rest) {
  const auto* s = reinterpret_cast<const uint8_t*>(rest.data());
  const int32_t length = static_cast<int32_t>(rest.size());
  int32_t at = 0;
  while (at < length) {
    // Skip whitespace, then take the piece up to the next whitespace.
    int32_t begin = at;
    UChar32 c = 0;
    while (begin < length) {
      int32_t next = begin;
      U8_NEXT(s, next, length, c);
      // U8_NEXT gives a negative value for malformed bytes; these count as part of the piece, not
      // as whitespace.
      if (c >= 0 && u_isUWhiteSpace(c)) {
        begin = next;
        continue;
      }
      break;
    }
    int32_t end = begin;
    while (end < length) {
      int32_t next = end;
      U8_NEXT(s, next, length, c);
      if (c >= 0 && u_isUWhiteSpace(c)) break;
      end = next;
    }
    at = end;
    std::string_view piece = rest.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin));
    while (!piece.empty() && piece.front() == '\'') piece.remove_prefix(1);
    while (!piece.empty() && piece.back() == '\'') piece.remove_suffix(1);
    if (!piece.empty()) {
      std::string word(piece);
      // Consumed only after a word is found; pieces made of apostrophes alone keep the loop going.
      // From "'tis '' ok" successive calls give "tis", then "ok".
      rest.remove_prefix(static_cast<size_t>(at));
      return word;
    }
  }
  rest = std::string_view();
  return std::nullopt;
}

std::set<std::string> word_set(std::string_view text) {
  icu::UnicodeString lowered =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the result independent of the user's language; Turkish rules, for one,
  // lower "I" differently.
  lowered.toLower(icu::Locale::getRoot());
  std::string cleaned;
  cleaned.reserve(text.size());
  for (int32_t i = 0; i < lowered.length();) {
    // Reads a whole code point and steps over one or two UTF-16 units, so surrogate pairs are not
    // split.
    const UChar32 c = lowered.char32At(i);
    i += U16_LENGTH(c);
    if (!is_word_char(c)) {
      // A blank, not a deletion, keeps neighbours apart: "well-known" becomes two words.
      cleaned.push_back(' ');
      continue;
    }
    uint8_t buf[4];
    int32_t n = 0;
    U8_APPEND_UNSAFE(buf, n, c);
    cleaned.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
  }
  std::set<std::string> words;
  std::string_view rest = cleaned;
  while (auto word = next_clean_word(rest)) words.insert(std::move(*word));
  return words;
}

bool segment_order_less(const TranscriptLine& a, const TranscriptLine& b) {
  if (a.start_ms != b.start_ms) return a.start_ms < b.start_ms;
  const bool a_mic = is_mic(a.source);
  const bool b_mic = is_mic(b.source);
  if (a_mic != b_mic) return a_mic;
  return a.seq < b.seq;
}

AssembledTranscript assemble_transcript(const SegmentRecords& records, const PendingFiles& pending_files,
                                        const std::vector<uint32_t>& in_memory_job_seqs, bool labels_wanted) {
  AssembledTranscript a;
  // A set, so a seq found in the records, the pending files and memory is still counted once.
  std::set<uint32_t> seqs;
  std::set<uint32_t> audio_kept;  // seqs whose audio still exists: a pending file or a job in memory
  std::set<uint32_t> others_files;
  for (const auto& [seq, record] : records) seqs.insert(seq);
  for (const auto& [seq, source] : pending_files) {
    seqs.insert(seq);
    audio_kept.insert(seq);
    if (source == SegmentSource::Others) others_files.insert(seq);
  }
  for (const uint32_t seq : in_memory_job_seqs) {
    seqs.insert(seq);
    audio_kept.insert(seq);
  }

  std::vector<TranscriptLine> lines;
  for (const uint32_t seq : seqs) {
    ++a.total;
    const auto it = records.find(seq);
    if (it == records.end()) {
      ++a.pending;
      // Audio from the other side turns labels on before its text exists. In-memory jobs carry no
      // source and cannot do this.
      if (others_files.contains(seq)) a.has_others = true;
      continue;
    }
    const SegmentRecord& r = it->second;
    // Taken before any outcome is decided, so silent and failed segments also extend the meeting's
    // end.
    a.largest_end_ms = std::max(a.largest_end_ms, r.end_ms);
    if (r.source == SegmentSource::Others) {
      // Handled ahead of the switch so that silence on the other side does not set has_others and
      // bring in labels.
      if (r.status == SegmentStatus::Silent) {
        ++a.silent;
        continue;
      }
      a.has_others = true;
    }
    switch (r.status) {
      case SegmentStatus::Ok:
        ++a.transcribed;
        // Filtered or blank text counts as transcribed but adds no line.
        if (!r.filtered && !trim_unicode_whitespace(r.text).empty())
          lines.push_back({r.text, r.start_ms, r.end_ms, seq, r.source});
        break;
      case SegmentStatus::Failed: ++a.failed; break;
      case SegmentStatus::Silent: ++a.silent; break;
      case SegmentStatus::Queued:
        if (audio_kept.contains(seq)) {
          ++a.pending;
        } else {
          ++a.failed;  // its audio is gone: it can never be sent
        }
        break;
    }
  }

  // Seq order need not be time order, so lines are sorted by start here.
  std::stable_sort(lines.begin(), lines.end(), segment_order_less);
  const bool labels = labels_wanted || a.has_others;
  std::vector<const TranscriptLine*> others;
  for (const auto& line : lines) {
    // These pointers refer into `lines`, which must not be changed or re-sorted from here on.
    if (line.source == SegmentSource::Others) others.push_back(&line);
  }
  bool first = true;
  for (const auto& line : lines) {
    const std::string_view text = trim_unicode_whitespace(line.text);
    std::string out;
    if (!labels) {
      out = text;
    } else if (line.source == SegmentSource::Others) {
      out = "Others: " + std::string(text);
    } else if (is_echo(line, others)) {
      // Only the text is dropped; the segment remains in the transcribed count.
      continue;
    } else {
      out = "You: " + std::string(text);
    }
    // Keyed to the first line written, so a skipped echo leaves no empty line.
    if (!first) a.transcript.push_back('\n');
    a.transcript.append(out);
    first = false;
  }
  return a;
}

StopResult build_stop_result(const Meta& meta, const SegmentRecords& records, const PendingFiles& pending_files,
                             const std::vector<uint32_t>& in_memory_job_seqs, std::optional<std::string> last_error,
                             bool had_system_audio) {
  const AssembledTranscript a = assemble_transcript(records, pending_files, in_memory_job_seqs, had_system_audio);
  // Segment times are on the meeting clock: start + the last end is the wall
  // clock time of the last segment's end.
  const uint64_t last = meta.started_at_ms > std::numeric_limits<uint64_t>::max() - a.largest_end_ms
                            ? std::numeric_limits<uint64_t>::max()
                            : meta.started_at_ms + a.largest_end_ms;
  // A recorded end wins over the computed one. Without it, a start of 1000000 and a largest end of
  // 65500 give 1065500, and the duration is cut to 65 seconds.
  const uint64_t end = meta.ended_at_ms ? *meta.ended_at_ms : last;
  StopResult r;
  r.meeting_id = meta.meeting_id;
  r.started_at = meta.started_at;
  r.ended_at = format_utc_timestamp(end);
  // An end earlier than the start gives 0, since the unsigned subtraction would wrap.
  r.duration_sec = end < meta.started_at_ms ? 0 : (end - meta.started_at_ms) / 1000;
  r.transcript = a.transcript;
  r.had_system_audio = had_system_audio || a.has_others;
  r.segments_total = a.total;
  r.segments_transcribed = a.transcribed;
  r.segments_silent = a.silent;
  r.segments_pending = a.pending;
  r.segments_failed = a.failed;
  // An error from an upload that later succeeded is left out once nothing is pending or failed.
  if (a.pending > 0 || a.failed > 0) r.last_error = std::move(last_error);
  return r;
}

Record serialize_stop_result(const StopResult& r) {
  Record out = Record::object();
  out["meeting_id"] = r.meeting_id;
  out["started_at"] = r.started_at;
  out["ended_at"] = r.ended_at;
  out["duration_sec"] = r.duration_sec;
  out["transcript"] = r.transcript;
  out["had_system_audio"] = r.had_system_audio;
  out["segments_total"] = r.segments_total;
  out["segments_transcribed"] = r.segments_transcribed;
  out["segments_silent"] = r.segments_silent;
  out["segments_pending"] = r.segments_pending;
  out["segments_failed"] = r.segments_failed;
  out["last_error"] = r.last_error ? Record(*r.last_error) : Record(nullptr);
  return out;
}

}  // namespace tovarin
