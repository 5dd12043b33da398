// Live captions: one process-wide thread, "tovarin-captions", serves one
// recording at a time. It mixes the recording's microphone and system audio,
// feeds a chain of recognition tasks (one utterance each) and reports the
// captions state. Captions never hold up a recording: a full channel drops
// audio, and a missing thread or permission leaves the recording without them.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <optional>

#include "captions/captions_types.h"
#include "captions/recognition_results.h"
#include "captions/speech_recognizer.h"
#include "util/thread.h"

namespace tovarin {

// The captions thread's state that outlives one recording: the speech host,
// the recogniser (made once) and when tasks were started.
class CaptionsEngine {
 public:
  CaptionsEngine(std::shared_ptr<speech::Host> host, Clock& clock) : host_(std::move(host)), clock_(clock) {}

  Clock& clock() { return clock_; }
  speech::Host& host() { return *host_; }
  const std::shared_ptr<CaptionsPause>& pause() const { return pause_; }

  // The recogniser, made at the first call (the user's language, else "en-US").
  speech::Recognizer* recognizer();

  std::deque<Instant> task_starts;

 private:
  std::shared_ptr<speech::Host> host_;
  Clock& clock_;
  std::shared_ptr<CaptionsPause> pause_ = std::make_shared<CaptionsPause>();
  bool recognizer_made_ = false;
  std::unique_ptr<speech::Recognizer> recognizer_;
};

// Serves one recording, one pass at a time.
class RecordingCaptions {
 public:
  RecordingCaptions(CaptionsSession session, CaptionsEngine& engine);

  // One pass over the audio that arrived; false once the recording is over
  // (its channel closed or its active flag cleared), after which nothing more
  // is sent for it.
  bool pass();

 private:
  struct Backlog {
    std::deque<float> samples;
    std::optional<Instant> last_at;
    bool speech = false;
  };
  struct Slot {
    std::shared_ptr<speech::Task> task;
    std::shared_ptr<TaskContext> context;
    explicit operator bool() const { return task != nullptr; }
  };
  enum class TaskState { Idle, Streaming, Ending };

  void take_blocks();
  void mix(Instant now);
  void append_preroll(Instant now, bool speech_now);
  void try_start(Instant now);
  bool start_attempt(Instant now);
  void finish_utterances();
  void end_audio();
  void close();

  CaptionsSession session_;
  CaptionsEngine& engine_;
  Backlog backlogs_[2];
  std::vector<int16_t> mixed_;
  std::deque<int16_t> preroll_;
  std::optional<Instant> last_speech_;
  std::optional<Instant> silence_since_;
  std::optional<Instant> not_before_;
  TaskState state_ = TaskState::Idle;
  size_t streamed_ = 0;
  Instant ending_since_{};
  Slot current_, previous_;
  uint32_t next_utterance_ = 1;
};

// The process-wide captions service.
class LiveCaptions {
 public:
  LiveCaptions(std::shared_ptr<speech::Host> host, Clock& clock);

  // Registers a recording with the captions thread (started on the first
  // call). Nothing when the thread is unavailable or four recordings already
  // wait for it: the recording then runs without captions.
  std::shared_ptr<ChannelCaptionsHookup> open_captions_session(EmitEvent app, std::string meeting_id);

 private:
  void thread_main(Receiver<CaptionsSession> commands);

  CaptionsEngine engine_;
  std::once_flag started_;
  std::optional<Sender<CaptionsSession>> commands_;
  std::mutex commands_mutex_;
};

}  // namespace tovarin
