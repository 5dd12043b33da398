/*
 * Turns live audio blocks into recognition tasks on one thread. open_captions_session queues a
 * session, and thread_main builds a RecordingCaptions for it and calls pass until that returns
 * false. Each pass drains the blocks, mixes both sources to 16-bit and then, by state, streams the
 * mix to the current task or keeps it as pre-roll and tries to start one. A task whose audio has
 * ended moves from current_ to previous_, where its last result can still arrive.
 */
#include "captions/live_captions.h"

#include <algorithm>
#include <cmath>

#include "util/log.h"

namespace tovarin {

namespace {
using namespace std::chrono_literals;

constexpr size_t kCommandCapacity = 4;
constexpr size_t kAudioCapacity = 1000;
constexpr size_t kBacklogLimit = 32000;
constexpr Duration kPassInterval = 20ms;
constexpr Duration kRecent = 150ms;
constexpr Duration kSilenceToEnd = 2s;
constexpr size_t kRequestLimit = 800000;
constexpr Duration kEndingGrace = 4s;
constexpr Duration kRetryDelay = 1s;
constexpr size_t kStartLimit = 600;
constexpr Duration kStartWindow = 3600s;
// Both limits count samples at 16 kHz: 300 ms of lead-in, or 4.5 s while speech still waits for a
// task, matching the window below.
constexpr size_t kPreroll = 4800;
constexpr size_t kLongPreroll = 72000;
constexpr Duration kLongPrerollWindow = 4500ms;

int16_t to_pcm16(float mic, float system) {
  float sum = mic + system;
  // The sum is also NaN when the sources are opposite infinities, and clamp would let it through
  // to an undefined integer conversion. A single infinity clamps to full scale.
  if (std::isnan(sum)) return 0;
  sum = std::clamp(sum, -1.0f, 1.0f) * 32767.0f;
  return static_cast<int16_t>(std::clamp(sum, -32768.0f, 32767.0f));
}
}  // namespace

void emit_live_captions(CaptionsContext& context, const std::string& state, const std::string& message) {
  if (context.closed.load()) return;
  {
    std::lock_guard lock(context.last_state_mutex);
    if (context.last_state == state) return;
    context.last_state = state;
  }
  {
    std::lock_guard lock(context.state_slot->mutex);
    if (state == "on") {
      context.state_slot->value.reset();
    } else if (state != "paused") {
      context.state_slot->value = CaptionsState{state, message};
    }
  }
  Record payload;
  payload["meeting_id"] = context.meeting_id;
  payload["state"] = state;
  payload["message"] = message;
  context.app("live-captions", payload);
}

void pause_live_captions(CaptionsContext& context) {
  CaptionsPause& pause = *context.pause;
  if (pause.error_count.fetch_add(1) < 2) return;  // only the third error in a row pauses
  pause.error_count = 0;
  const uint32_t k = pause.pause_count.fetch_add(1);
  // k from 0 to 3 gives 30, 60, 120 and 240 s; 4 gives 480, cut to 300. Capping the shift keeps it
  // defined however many pauses follow.
  const auto seconds = std::min<int64_t>(30LL << std::min<uint32_t>(k, 4), 300);
  {
    std::lock_guard lock(pause.mutex);
    pause.paused_until = context.clock->now() + std::chrono::seconds(seconds);
  }
  emit_live_captions(context, "paused", kCaptionsPausedMessage);
}

speech::Recognizer* CaptionsEngine::recognizer() {
  if (!recognizer_made_) {
    // Set before the attempt, so a host that yields no recogniser is not asked again and every
    // later call returns null.
    recognizer_made_ = true;
    recognizer_ = host_->create_recognizer(std::nullopt);
    if (!recognizer_) recognizer_ = host_->create_recognizer("en-US");
  }
  return recognizer_.get();
}

RecordingCaptions::RecordingCaptions(CaptionsSession session, CaptionsEngine& engine)
    : session_(std::move(session)), engine_(engine) {
  mixed_.reserve(4096);
}

void RecordingCaptions::take_blocks() {
  const Instant now = engine_.clock().now();
  while (auto block = session_.blocks.try_recv()) {
    Backlog& backlog = backlogs_[block->source & 1];
    backlog.samples.insert(backlog.samples.end(), block->samples.begin(), block->samples.end());
    backlog.last_at = now;
    backlog.speech = block->speech;
    if (backlog.samples.size() > kBacklogLimit) {
      backlog.samples.erase(backlog.samples.begin(),
                            backlog.samples.begin() + static_cast<long>(backlog.samples.size() - kBacklogLimit));
    }
  }
}

void RecordingCaptions::mix(Instant now) {
  const auto recent = [&](const Backlog& b) { return b.last_at && now - *b.last_at < kRecent; };
  Backlog& mic = backlogs_[0];
  Backlog& system = backlogs_[1];
  const bool mic_recent = recent(mic), system_recent = recent(system);

  size_t count;
  // With 480 microphone and 320 system samples waiting, 320 are mixed and 160 wait for their
  // counterpart. If only one source is recent, the other's leftovers are dropped, since mixing
  // them later would pair old audio with new. With neither recent both drain, the shorter padded
  // with zeros.
  if (mic_recent && system_recent) {
    count = std::min(mic.samples.size(), system.samples.size());  // keeps the two in step
  } else if (mic_recent || system_recent) {
    (mic_recent ? system : mic).samples.clear();
    count = (mic_recent ? mic : system).samples.size();
  } else {
    count = std::max(mic.samples.size(), system.samples.size());
  }

  mixed_.clear();
  for (size_t i = 0; i < count; ++i) {
    const float a = i < mic.samples.size() ? mic.samples[i] : 0.0f;
    const float b = i < system.samples.size() ? system.samples[i] : 0.0f;
    mixed_.push_back(to_pcm16(a, b));
  }
  for (Backlog* backlog : {&mic, &system}) {
    const size_t taken = std::min(count, backlog->samples.size());
    backlog->samples.erase(backlog->samples.begin(), backlog->samples.begin() + static_cast<long>(taken));
  }
}

void RecordingCaptions::append_preroll(Instant now, bool speech_now) {
  preroll_.insert(preroll_.end(), mixed_.begin(), mixed_.end());
  if (speech_now) last_speech_ = now;
  // last_speech_ doubles as the request for a task: try_start needs it, and while it is fresh the
  // long limit saves speech that a pause or retry delay holds back. Once it is 4.5 s old it is
  // cleared and the buffer shrinks to 300 ms.
  size_t limit = kPreroll;
  if (last_speech_ && now - *last_speech_ < kLongPrerollWindow) {
    limit = kLongPreroll;
  } else {
    last_speech_.reset();
  }
  if (preroll_.size() > limit) {
    preroll_.erase(preroll_.begin(), preroll_.begin() + static_cast<long>(preroll_.size() - limit));
  }
}

bool RecordingCaptions::pass() {
  const bool active = session_.active->load();
  take_blocks();
  if (session_.blocks.closed() || !active) {
    if (state_ != TaskState::Idle) finish_utterances();
    close();
    return false;
  }

  const Instant now = engine_.clock().now();
  mix(now);

  bool speech_now = false;
  for (const Backlog& backlog : backlogs_) {
    // The flag reflects the last block received, so it counts only while that source is recent;
    // otherwise a source that stops mid-speech would seem to talk forever.
    if (backlog.speech && backlog.last_at && now - *backlog.last_at < kRecent) speech_now = true;
  }
  bool long_silence = false;
  if (speech_now) {
    silence_since_.reset();
  } else {
    if (!silence_since_) silence_since_ = now;
    long_silence = now - *silence_since_ >= kSilenceToEnd;
  }

  if (state_ == TaskState::Ending) {
    // end_audio has already emptied current_, so this waits for previous_ to finish. Leaving
    // Ending falls through to try_start, and a new task can start in this same pass.
    if (!current_ && (!previous_ || previous_.context->finished.load())) {
      state_ = TaskState::Idle;
    } else if (now - ending_since_ >= kEndingGrace) {
      finish_utterances();
      state_ = TaskState::Idle;
    } else {
      append_preroll(now, speech_now);
      return true;
    }
  } else if (state_ == TaskState::Streaming) {
    if (current_.context->finished.load()) {
      // The task ended by itself (final result or error).
      end_audio();
      state_ = TaskState::Idle;
      // This branch falls through too: the pass's mix enters the pre-roll and, if speech goes on,
      // the next task receives it after the delay.
      not_before_ = now + kRetryDelay;
    } else {
      if (!mixed_.empty()) current_.task->append(mixed_);
      streamed_ += mixed_.size();
      // streamed_ includes the pre-roll, and 800000 samples are 50 s. A task started late from
      // buffered speech can meet two seconds of silence at its first streaming pass and end right
      // there.
      if (long_silence || streamed_ >= kRequestLimit) {
        end_audio();
        state_ = TaskState::Ending;
        ending_since_ = now;
      }
      return true;
    }
  }

  append_preroll(now, speech_now);
  try_start(now);
  return true;
}

void RecordingCaptions::try_start(Instant now) {
  if (!last_speech_) return;  // no speech heard
  if (not_before_ && now < *not_before_) return;
  // The starts span recordings and sit oldest first, so dropping from the front leaves those of
  // the past hour; 600 of them block the next one.
  auto& starts = engine_.task_starts;
  while (!starts.empty() && now - starts.front() >= kStartWindow) starts.pop_front();
  if (starts.size() >= kStartLimit) {
    emit_live_captions(*session_.context, "paused", kCaptionsPausedMessage);
    not_before_ = now + kRetryDelay;
    return;
  }
  if (start_attempt(now)) {
    not_before_.reset();
  } else {
    not_before_ = now + kRetryDelay;
  }
}

bool RecordingCaptions::start_attempt(Instant now) {
  CaptionsContext& context = *session_.context;
  if (previous_ && previous_.context->finished.load()) previous_ = {};
  if (context.disabled.load() || context.closed.load()) return false;

  speech::Recognizer* recognizer = engine_.recognizer();
  if (recognizer == nullptr || !recognizer->is_available()) {
    emit_live_captions(context, "unavailable", kCaptionsUnavailableMessage);
    return false;
  }

  {
    CaptionsPause& pause = *engine_.pause();
    std::lock_guard lock(pause.mutex);
    if (pause.paused_until) {
      if (now < *pause.paused_until) return false;
      pause.paused_until.reset();
    }
  }

  auto task_context = std::make_shared<TaskContext>(next_utterance_);
  auto captions = session_.context;
  emit_live_captions(context, "on", "");
  // Both contexts are captured by shared_ptr, so a late callback finds them alive even after this
  // object is gone.
  auto task = recognizer->start_task([task_context, captions](const speech::Result* r, const speech::Error* e) {
    recognition_result_handler(*task_context, *captions, r, e);
  });
  if (!task) return false;
  current_ = Slot{std::move(task), std::move(task_context)};

  // Only a successful start uses up a number and a place in the hourly count. Clearing
  // last_speech_ means the following task needs newer speech.
  ++next_utterance_;
  engine_.task_starts.push_back(now);
  last_speech_.reset();
  std::vector<int16_t> preroll(preroll_.begin(), preroll_.end());
  preroll_.clear();
  if (!preroll.empty()) current_.task->append(preroll);
  streamed_ = preroll.size();
  state_ = TaskState::Streaming;
  return true;
}

void RecordingCaptions::finish_utterances() {
  for (Slot* slot : {&current_, &previous_}) {
    if (!*slot) continue;
    slot->task->cancel();
    // The exchange claims the ending: if the flag was already set, nothing more is sent here. The
    // text is copied under the lock and emitted after its release.
    if (!slot->context->finished.exchange(true)) {
      std::string text;
      {
        std::lock_guard lock(slot->context->mutex);
        text = utterance_text(*slot->context);
      }
      emit_transcript_live(*session_.context, slot->context->utterance, text, true);
    }
    *slot = {};
  }
}

void RecordingCaptions::end_audio() {
  if (!current_) return;
  current_.task->end_audio();
  // Only one ended task is kept for its late result, so an older one is cancelled to make room.
  if (previous_) previous_.task->cancel();
  previous_ = std::move(current_);
  current_ = {};
}

void RecordingCaptions::close() {
  for (Backlog& backlog : backlogs_) backlog = {};
  preroll_.clear();
  session_.context->closed = true;
}

LiveCaptions::LiveCaptions(std::shared_ptr<speech::Host> host, Clock& clock) : engine_(std::move(host), clock) {}

std::shared_ptr<ChannelCaptionsHookup> LiveCaptions::open_captions_session(EmitEvent app, std::string meeting_id) {
  // A failed spawn returns normally, so call_once counts it as done: commands_ stays empty and
  // each later call returns null without retrying.
  std::call_once(started_, [this] {
    auto [commands, receiver] = make_channel<CaptionsSession>(kCommandCapacity);
    auto shared_receiver = std::make_shared<Receiver<CaptionsSession>>(std::move(receiver));
    auto thread = NamedThread::spawn("tovarin-captions", kThreadStackBytes,
                                     [this, shared_receiver] { thread_main(std::move(*shared_receiver)); });
    if (!thread) {
      log_line("live captions thread did not start: " + thread.error());
      return;
    }
    // The thread keeps using this object, which must therefore live as long as the thread does.
    thread->detach();  // serves recordings until the process ends
    std::lock_guard lock(commands_mutex_);
    commands_ = std::move(commands);
  });

  std::lock_guard lock(commands_mutex_);
  if (!commands_) return nullptr;

  auto [blocks, blocks_receiver] = make_channel<CaptionsBlock>(kAudioCapacity);
  auto context = std::make_shared<CaptionsContext>();
  context->app = std::move(app);
  context->meeting_id = std::move(meeting_id);
  context->pause = engine_.pause();
  context->clock = &engine_.clock();
  auto active = std::make_shared<std::atomic<bool>>(true);
  // Taken before context is moved into the session, after which the pointer here is empty.
  auto slot = context->state_slot;
  if (commands_->try_send(CaptionsSession{std::move(blocks_receiver), std::move(context), active}) !=
      SendStatus::Sent) {
    return nullptr;
  }
  return std::make_shared<ChannelCaptionsHookup>(std::move(blocks), std::move(active), std::move(slot));
}

void LiveCaptions::thread_main(Receiver<CaptionsSession> commands) {
  while (auto session = commands.recv()) {
    RecordingCaptions recording(std::move(*session), engine_);
    while (recording.pass()) engine_.clock().sleep_for(kPassInterval);
  }
}

}  // namespace tovarin
