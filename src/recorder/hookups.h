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

// The last lasting live-captions problem of a recording.
struct CaptionsState {
  std::string state;
  std::string message;
};

// One processing step's 16 kHz mono audio for live captions.
struct CaptionsBlock {
  std::vector<float> samples;
  uint8_t source = 0;  // 0 microphone, 1 system audio
  bool speech = false;  // the sender's segmenter has a segment open
};

// A recording's registration with live captions.
class CaptionsHookup {
 public:
  virtual ~CaptionsHookup() = default;
  // Never blocks: false when the channel is full or closed (the block is dropped).
  virtual bool try_send(CaptionsBlock&& block) = 0;
  // A copy of the state slot, taken under the slot's own lock.
  virtual std::optional<CaptionsState> state() const = 0;
};

}  // namespace tovarin
