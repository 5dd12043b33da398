// The recorder's process-wide state and the shared record of one recording.
//
// `RECORDER` is one mutex over one `RecorderState`. It is held only briefly:
// never across a thread join, a file operation, a sleep or a wait. Lock
// order: while holding it, the only other lock ever taken is the live
// session's captions state slot (in `recording_state`).
//
// A `RecordingSession` is shared by its start command, `live`/`finishing`,
// every recorder thread and `recording_state`. Its atomics are read without
// locks; its small mutexes are held only for a copy or an exchange, except
// that a stop or the exit path takes a thread list out under its lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "audio/audio_feed.h"
#include "capture/capture_target.h"
#include "journal/journal.h"
#include "recorder/hookups.h"
#include "transcribe/upload_queue.h"
#include "util/json.h"
#include "util/thread.h"

namespace tovarin {

struct RecordingSession final : CaptureTarget {
  struct Init {
    EmitEvent app;
    std::string meeting_id;
    uint64_t started_at_ms = 0;
    Instant clock_origin = real_clock().now();
    std::shared_ptr<MeetingJournal> journal;
    std::shared_ptr<UploadWorker> worker;
    // Where finished segments go; when not given, the journal and the
    // worker above.
    std::shared_ptr<SegmentHandoff> handoff;
    std::shared_ptr<CaptionsHookup> captions;
    // The start's system-audio word: "off", "starting" or "unsupported".
    std::string system_audio = "off";
  };
  explicit RecordingSession(Init init);

  const EmitEvent app;
  const std::string meeting_id;
  const std::string started_at;
  const uint64_t started_at_ms;
  const std::shared_ptr<MeetingJournal> journal;
  const std::shared_ptr<UploadWorker> worker;
  const std::shared_ptr<SegmentHandoff> handoff;
  const std::shared_ptr<CaptionsHookup> captions;

  std::mutex system_audio_state_mutex;
  std::string system_audio_state;

  std::mutex dsp_threads_mutex;
  std::vector<NamedThread> dsp_threads;
  std::mutex capture_threads_mutex;
  std::vector<NamedThread> capture_threads;

  std::atomic<uint64_t> stop_ms{0};
  std::atomic<uint32_t> next_seq{0};
  std::atomic<uint32_t> mic_peak{0};
  std::atomic<uint32_t> others_peak{0};

  const bool capture_system;
  std::atomic<bool> had_system_audio{false};

  // Stamps the stop time once; later stamps keep the first.
  void stamp_stop(uint64_t ms);
  void send_system_audio_status(const std::string& state, const std::string& message) override;
  void emit_mic_status(std::string_view state, std::string_view device, std::string_view message) override;
};

struct RecorderState {
  std::vector<std::shared_ptr<RecordingSession>> finishing;
  std::vector<std::shared_ptr<UploadWorker>> workers;
  std::optional<std::string> pending_start;
  std::shared_ptr<RecordingSession> live;
  std::set<std::string, std::less<>> busy;
  // The exit has taken the sessions: a start still in progress must not
  // install its session any more (it rolls back instead).
  bool exiting = false;
};

// Called with the recorder's lock held.
void prune_finished_workers(RecorderState& state);
std::set<std::string, std::less<>> busy_meeting_ids(RecorderState& state);

class Recorder {
 public:
  // `clock` reads the elapsed time of the live recording and times the
  // exit's close.
  explicit Recorder(Clock& clock = real_clock()) : clock_(clock) {}
  Clock& clock() { return clock_; }

  // Runs `body(RecorderState&)` under the lock and answers its result.
  template <class Body>
  auto with_state(Body&& body) {
    std::lock_guard lock(mutex_);
    return body(state_);
  }

  // None when the id is in use (live, starting, finishing, uploading or
  // claimed); otherwise the id, now claimed until `release_meeting`.
  std::optional<std::string> claim_meeting(const std::string& meeting_id);
  void release_meeting(const std::string& meeting_id);
  void clear_pending_start();
  // A live session, a start in progress or a session still finishing.
  bool is_recording();
  // The result of `recording_state`: null while nothing is live.
  Record recording_state();

  // For the exit path: takes the live session out (leaving none) and a share
  // of every finishing session (which stay listed), under one lock, and
  // marks the state exiting.
  struct ExitSnapshot {
    std::shared_ptr<RecordingSession> live;
    std::vector<std::shared_ptr<RecordingSession>> finishing;
  };
  ExitSnapshot exit_snapshot();

 private:
  Clock& clock_;
  std::mutex mutex_;
  RecorderState state_;
};

// The process's one recorder, created on first use and never destroyed.
extern Recorder& RECORDER;

// Waits for the threads with one deadline for the whole list, polling each
// in turn every 10 ms of `clock`: a finished thread is joined, one still
// running at the deadline is detached. Answers the names of the detached
// threads.
std::vector<std::string> join_threads_with_deadline(std::vector<NamedThread> threads, std::chrono::milliseconds budget,
                                                    Clock& clock);

}  // namespace tovarin
