// Turning a recognition task's results into "transcript-live" events.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "captions/captions_types.h"
#include "captions/speech_recognizer.h"

namespace tovarin {

// One utterance's text as the recogniser revises it. The strings are behind
// `mutex`; `finished` is set exactly once (atomic exchange) by a final result,
// an error, or the captions thread giving up on the task.
struct TaskContext {
  explicit TaskContext(uint32_t utterance) : utterance(utterance) {}
  std::mutex mutex;
  std::string committed;
  std::string partial;
  std::optional<std::string> settled;
  std::optional<std::string> carried;
  const uint32_t utterance;
  std::atomic<bool> finished{false};
};

// Words for comparing texts: split on white space, only letters and digits
// kept, lower-cased; empty pieces dropped.
std::vector<std::string> caption_words(std::string_view text);

// The shown text: committed, then the partial. Call with the mutex held.
std::string utterance_text(const TaskContext& task);

void emit_transcript_live(CaptionsContext& context, uint32_t utterance, const std::string& text, bool final);

// The handler of one task's results; runs on the recogniser's queue.
void recognition_result_handler(TaskContext& task, CaptionsContext& context, const speech::Result* result,
                                const speech::Error* error);

}  // namespace tovarin
