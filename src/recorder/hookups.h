// What a recording's threads hand their results to, as small interfaces:
// the meeting's journal and upload queue that finished segments go to, and
// the recording's live-captions channel. The owning subsystems provide the
// real ones; tests provide fakes.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "captions/captions_types.h"

namespace tovarin {

// One journal line as the recorder writes it: "queued", "silent", or "failed"
// with an error. Source is "you", "mic" or "others".
struct SegmentLine {
  uint32_t seq = 0;
  std::string source;
  uint64_t start_ms = 0;
  uint64_t end_ms = 0;
  uint32_t speech_ms = 0;
  std::string status;
  std::string error;  // empty for none
};

// The meeting's journal and upload queue, as the segment hand-off uses them.
class SegmentHandoff {
 public:
  virtual ~SegmentHandoff() = default;
  // Appends the line to segments.jsonl; failures are reported by the journal
  // and never stop the hand-off.
  virtual void append_segment_record(const SegmentLine& line) = 0;
  // Writes the pending file "{seq}-{source}.wav".
  [[nodiscard]] virtual std::expected<void, std::string> write_pending_audio(uint32_t seq, std::string_view source,
                                                                           const std::vector<uint8_t>& wav) = 0;
  // Queues the segment for upload; `wav` is set only when the pending file
  // could not be written, so the audio travels in memory instead.
  virtual void enqueue_upload(const SegmentLine& line, std::optional<std::vector<uint8_t>> wav) = 0;
};


}  // namespace tovarin
