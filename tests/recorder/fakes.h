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


class FakeHandoff : public SegmentHandoff {
 public:
  struct Job {
    SegmentLine line;
    std::optional<std::vector<uint8_t>> wav;
  };
  void append_segment_record(const SegmentLine& line) override {
    std::lock_guard lock(mutex);
    lines.push_back(line);
  }
  std::expected<void, std::string> write_pending_audio(uint32_t seq, std::string_view source,
                                                       const std::vector<uint8_t>& wav) override {
    std::lock_guard lock(mutex);
    if (pending_error) return std::unexpected(*pending_error);
    pending.push_back({std::to_string(seq) + "-" + std::string(source) + ".wav", wav});
    return {};
  }
  void enqueue_upload(const SegmentLine& line, std::optional<std::vector<uint8_t>> wav) override {
    std::lock_guard lock(mutex);
    jobs.push_back({line, std::move(wav)});
  }
  std::vector<SegmentLine> lines_copy() {
    std::lock_guard lock(mutex);
    return lines;
  }
  std::mutex mutex;
  std::vector<SegmentLine> lines;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> pending;
  std::vector<Job> jobs;
  std::optional<std::string> pending_error;
};

class FakeCaptions : public CaptionsHookup {
 public:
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
