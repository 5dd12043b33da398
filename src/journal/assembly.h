// Transcript assembly and the stop summary: a meeting's transcript is never
// stored, it is built from its segment records whenever it is needed. Works on
// copies and takes no lock.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "journal/journal.h"
#include "util/json.h"

namespace tovarin {

using PendingFiles = std::vector<std::pair<uint32_t, SegmentSource>>;

struct AssembledTranscript {
  std::string transcript;  // lines joined by "\n"
  uint64_t largest_end_ms = 0;
  // total == transcribed + silent + pending + failed, always.
  uint32_t total = 0;
  uint32_t transcribed = 0;
  uint32_t silent = 0;
  uint32_t pending = 0;
  uint32_t failed = 0;
  bool has_others = false;  // the other side was heard
};

struct TranscriptLine {
  std::string text;
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;
  uint32_t seq = 0;
  SegmentSource source = SegmentSource::Mic;
};

// Labels ("You: ", "Others: ") are used when wanted or when the other side was
// heard; a microphone line that only echoes an others line near it in time is
// dropped then.
AssembledTranscript assemble_transcript(const SegmentRecords& records, const PendingFiles& pending_files,
                                        const std::vector<uint32_t>& in_memory_job_seqs, bool labels_wanted);

// Next piece of `rest` (split at whitespace) with apostrophes stripped from
// both ends, skipping pieces left empty; consumes what it read. None at the end.
std::optional<std::string> next_clean_word(std::string_view& rest);
// Distinct words: lower-cased, everything but letters, numbers and apostrophes
// turned into blanks.
std::set<std::string> word_set(std::string_view text);
// Ascending start; at equal starts the microphone before the others; then seq.
bool segment_order_less(const TranscriptLine& a, const TranscriptLine& b);

struct StopResult {
  std::string meeting_id;
  std::string started_at;
  std::string ended_at;
  uint64_t duration_sec = 0;
  std::string transcript;
  bool had_system_audio = false;
  uint32_t segments_total = 0;
  uint32_t segments_transcribed = 0;
  uint32_t segments_silent = 0;
  uint32_t segments_pending = 0;
  uint32_t segments_failed = 0;
  std::optional<std::string> last_error;  // only with pending or failed segments
};

StopResult build_stop_result(const Meta& meta, const SegmentRecords& records, const PendingFiles& pending_files,
                             const std::vector<uint32_t>& in_memory_job_seqs, std::optional<std::string> last_error,
                             bool had_system_audio);

// The twelve keys in declared order; last_error null when absent.
Record serialize_stop_result(const StopResult& result);

}  // namespace tovarin
