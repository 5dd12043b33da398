// What a recording shares with the live captions.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "util/channel.h"
#include "util/clock.h"
#include "util/events.h"

namespace tovarin {

// One block of 16 kHz mono samples of one processing step.
struct CaptionsBlock {
  std::vector<float> samples;
  uint8_t source = 0;  // 0 microphone, 1 system audio; only the lowest bit counts
  bool speech = false;  // the sender's segmenter had a segment open after this block
};

// A lasting captions problem: state "denied", "unavailable" or "dictation_off".
struct CaptionsState {
  std::string state;
  std::string message;
};

struct CaptionsStateSlot {
  std::mutex mutex;
  std::optional<CaptionsState> value;
};

// The error pause shared by every recording of the process.
struct CaptionsPause {
  std::mutex mutex;
  std::optional<Instant> paused_until;
  std::atomic<uint32_t> error_count{0};
  std::atomic<uint32_t> pause_count{0};
};

// A recording's data shared by the captions thread and its result handlers.
struct CaptionsContext {
  AppHandle app;
  std::string meeting_id;
  std::shared_ptr<CaptionsStateSlot> state_slot = std::make_shared<CaptionsStateSlot>();
  std::shared_ptr<CaptionsPause> pause;
  Clock* clock = nullptr;
  std::mutex last_state_mutex;
  std::optional<std::string> last_state;
  std::atomic<bool> closed{false};
  std::atomic<bool> disabled{false};
};

// A recording's registration with the captions thread.
struct CaptionsSession {
  Receiver<CaptionsBlock> blocks;
  std::shared_ptr<CaptionsContext> context;
  std::shared_ptr<std::atomic<bool>> active;
};

// The recorder's ends of a captions session.
struct CaptionsHookup {
  Sender<CaptionsBlock> blocks;
  std::shared_ptr<std::atomic<bool>> active;
  std::shared_ptr<CaptionsStateSlot> state_slot;
};

inline constexpr const char* kCaptionsPausedMessage =
    "Live captions paused for a moment. The meeting is still recorded and transcribed.";
inline constexpr const char* kCaptionsDeniedMessage =
    "Live captions are off. To see the words as people talk, allow Tovarin in System Settings, Privacy & "
    "Security, Speech Recognition.";
inline constexpr const char* kCaptionsUnavailableMessage =
    "Live captions are not available on this Mac right now. The meeting is still recorded and transcribed.";
inline constexpr const char* kCaptionsDictationOffMessage =
    "Live captions need Dictation. Turn it on in System Settings, Keyboard, Dictation, then start a new "
    "recording.";

// Sends "live-captions" when the state changed, and keeps the lasting
// problems in the state slot. Nothing once the recording is closed.
void emit_live_captions(CaptionsContext& context, const std::string& state, const std::string& message);

// Counts a recognition error; the third in a row pauses new tasks for 30 s,
// doubling with each pause up to 300 s.
void pause_live_captions(CaptionsContext& context);

}  // namespace tovarin
