// Test doubles for what a recording talks to.
#pragma once

#include <atomic>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/event_log.h"
#include "recorder/hookups.h"
#include "recorder/recorder_state.h"

namespace tovarin::test {


// Keeps every segment handed off: its line and, for a queued one, its WAV.
class FakeHandoff : public SegmentHandoff {
 public:
  // The audio is copied, so the caller's buffer need not outlive the call. A line without audio
  // adds nothing to `wavs`, so the two lists can't be matched by index.
  void hand_off(const SegmentRecord& line, const std::vector<uint8_t>* wav) override {
    std::lock_guard lock(mutex);
    lines.push_back(line);
    if (wav) wavs.push_back(*wav);
  }
  // Returns a copy made under the lock, so a test can look at it while another thread hands off
  // more.
  std::vector<SegmentRecord> lines_copy() {
    std::lock_guard lock(mutex);
    return lines;
  }
  std::mutex mutex;
  std::vector<SegmentRecord> lines;
  std::vector<std::vector<uint8_t>> wavs;
};

class FakeCaptions : public CaptionsHookup {
 public:
  // When `full` is set the block is not moved from, so the caller still holds its contents after a
  // false.
  bool try_send(CaptionsBlock&& block) override {
    std::lock_guard lock(mutex);
    if (full) return false;
    blocks.push_back(std::move(block));
    return true;
  }
  std::optional<CaptionsState> state() const override {
    std::lock_guard lock(mutex);
    return slot;
  }
  void deactivate() override { active = false; }
  // Mutable because state() is const and still has to lock.
  mutable std::mutex mutex;
  std::atomic<bool> active{true};
  std::vector<CaptionsBlock> blocks;
  std::optional<CaptionsState> slot;
  bool full = false;
};

inline std::shared_ptr<UploadWorker> fake_worker(std::string meeting_id) {
  auto worker = std::make_shared<UploadWorker>();
  worker->meeting_id = std::move(meeting_id);
  return worker;
}

}  // namespace tovarin::test
