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

// A lasting captions problem: state "unavailable".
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
  EmitEvent app;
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
class CaptionsHookup {
 public:
  virtual ~CaptionsHookup() = default;
  // Never blocks: false when the channel is full or closed (the block is dropped).
  virtual bool try_send(CaptionsBlock&& block) = 0;
  // A copy of the state slot, taken under the slot's own lock.
  virtual std::optional<CaptionsState> state() const = 0;
  // The recording stopped or its start was rolled back: nothing more is sent.
  virtual void deactivate() = 0;
};

// The live captions' own hookup: the sending end of the recording's audio
// channel, its share of the active flag and of the state slot.
class ChannelCaptionsHookup final : public CaptionsHookup {
 public:
  ChannelCaptionsHookup(Sender<CaptionsBlock> blocks, std::shared_ptr<std::atomic<bool>> active,
                        std::shared_ptr<CaptionsStateSlot> slot)
      : blocks_(std::move(blocks)), active_(std::move(active)), slot_(std::move(slot)) {}
  bool try_send(CaptionsBlock&& block) override { return blocks_.try_send(std::move(block)) == SendStatus::Sent; }
  std::optional<CaptionsState> state() const override {
    std::lock_guard lock(slot_->mutex);
    return slot_->value;
  }
  void deactivate() override { active_->store(false); }
  // Drops the sending end: the captions thread sees the channel close.
  void close() { blocks_.reset(); }

 private:
  Sender<CaptionsBlock> blocks_;
  std::shared_ptr<std::atomic<bool>> active_;
  std::shared_ptr<CaptionsStateSlot> slot_;
};

inline constexpr const char* kCaptionsPausedMessage =
    "Live captions paused for a moment. The meeting is still recorded and transcribed.";
inline constexpr const char* kCaptionsUnavailableMessage =
    "Live captions are not available on this computer right now. The meeting is still recorded and transcribed.";

// Sends "live-captions" when the state changed, and keeps the lasting
// problems in the state slot. Nothing once the recording is closed.
void emit_live_captions(CaptionsContext& context, const std::string& state, const std::string& message);

// Counts a recognition error; the third in a row pauses new tasks for 30 s,
// doubling with each pause up to 300 s.
void pause_live_captions(CaptionsContext& context);

}  // namespace tovarin
