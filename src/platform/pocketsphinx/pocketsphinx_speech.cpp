/*
 * Recognizes English speech with PocketSphinx, using one decoder and one worker thread for each
 * recognizer. The host checks the language and the model files, then gives the decoder to a
 * DecoderQueue that the recognizer and its tasks share. A task's calls only post operations; the
 * worker handles them in order and calls the result handler on its own thread. One utterance is
 * open at a time, owned by the task in active_, and it yields partial texts, settled stretches and
 * then a final result or an error.
 */
#include "platform/pocketsphinx/pocketsphinx_speech.h"

#include <pocketsphinx.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <variant>
#include <vector>

#include "util/log.h"
#include "util/thread.h"

namespace tovarin {

namespace {

// Shared by the task and its queued operations, so it outlives a task dropped while work is
// waiting. cancelled is atomic because the caller's thread sets it while the worker reads it.
struct TaskState {
  speech::ResultHandler handler;
  std::atomic<bool> cancelled{false};
  bool done = false;      // touched by the queue thread only
  bool had_text = false;  // some words were delivered
};

// The serial queue and the decoder it alone touches.
class DecoderQueue {
 public:
  explicit DecoderQueue(ps_decoder_t* decoder) : decoder_(decoder) {
    auto thread = NamedThread::spawn("tovarin-live-captions", kThreadStackBytes, [this] { run(); });
    if (thread) {
      thread_ = std::move(*thread);
    } else {
      log_line("speech queue did not start: " + thread.error());
    }
  }
  // The worker must be joined before the decoder is freed, since it may be in the middle of a
  // block. Operations still queued are dropped without a result.
  ~DecoderQueue() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    thread_.join();
    ps_free(decoder_);
  }

  bool running() const { return thread_.joinable(); }

  enum class Kind { Append, End, Cancel };
  void post(std::shared_ptr<TaskState> task, Kind kind, std::vector<int16_t> samples = {}) {
    {
      std::lock_guard lock(mutex_);
      ops_.push_back(Op{std::move(task), kind, std::move(samples)});
    }
    ready_.notify_one();
  }

 private:
  struct Op {
    std::shared_ptr<TaskState> task;
    Kind kind;
    std::vector<int16_t> samples;
  };

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ready_.wait(lock, [this] { return stopping_ || !ops_.empty(); });
      if (stopping_) return;
      Op op = std::move(ops_.front());
      ops_.pop_front();
      // Unlocked while decoding, so post() does not wait for a block to finish and a handler may
      // itself append or cancel without deadlock.
      lock.unlock();
      handle(op);
      lock.lock();
    }
  }

  void deliver(TaskState& task, const speech::Result* result, const speech::Error* error) {
    if (!task.cancelled.load()) task.handler(result, error);
  }

  // Ends the open utterance without reading its hypothesis, so words not yet settled are
  // discarded.
  void close_utterance() {
    if (active_) ps_end_utt(decoder_);
    active_.reset();
  }

  std::string hypothesis() {
    int32 score = 0;
    const char* hyp = ps_get_hyp(decoder_, &score);
    return hyp ? hyp : "";
  }

  void handle(Op& op) {
    TaskState& task = *op.task;
    // Handled before the cancelled check below, which would otherwise skip this operation and
    // leave the utterance open.
    if (op.kind == Kind::Cancel) {
      if (active_ == op.task) close_utterance();
      task.done = true;
      return;
    }
    if (task.done || task.cancelled.load()) return;

    if (op.kind == Kind::End) {
      task.done = true;
      std::string text;
      if (active_ == op.task) {
        ps_end_utt(decoder_);
        active_.reset();
        text = hypothesis();
      }
      // An empty text is an error only if the task delivered no words before. After a settled
      // "hello" followed by silence, the task ends with an empty final result instead of
      // no_speech.
      if (text.empty() && !task.had_text) {
        const speech::Error error = speech::Error::no_speech;
        deliver(task, nullptr, &error);
      } else {
        const speech::Result result{text, true, false};
        deliver(task, &result, nullptr);
      }
      return;
    }

    // The decoder holds one utterance at a time, so audio from another task closes the open one
    // first.
    if (active_ != op.task) {
      close_utterance();
      if (ps_start_utt(decoder_) < 0) {
        fail(task);
        return;
      }
      active_ = op.task;
      last_text_.clear();
      in_speech_ = false;
    }
    // The two FALSE arguments have the block searched right away and treated as part of a longer
    // stream, not as a whole utterance.
    if (ps_process_raw(decoder_, op.samples.data(), op.samples.size(), FALSE, FALSE) < 0) {
      close_utterance();
      fail(task);
      return;
    }
    const bool in_speech = ps_get_in_speech(decoder_) != 0;
    if (in_speech_ && !in_speech) {
      // A stretch of speech ended: settle its words and decode what follows
      // as a fresh utterance, so later revisions never reach back into it.
      ps_end_utt(decoder_);
      // Read after the end, when the hypothesis is final, and before the next start, which begins
      // a new one.
      std::string text = hypothesis();
      in_speech_ = false;
      last_text_.clear();
      if (ps_start_utt(decoder_) < 0) {
        active_.reset();
        fail(task);
        return;
      }
      if (!text.empty()) {
        task.had_text = true;
        const speech::Result result{std::move(text), false, true};
        deliver(task, &result, nullptr);
      }
      return;
    }
    in_speech_ = in_speech;
    // A partial hypothesis costs a search of its own: ask for one every
    // 200 ms of audio, not for every block.
    unheard_ += op.samples.size();
    // The count returns to zero, not to the remainder: blocks of 1024 samples reach 3072 after
    // three and 4096 on the fourth, which asks and starts again from 0.
    if (unheard_ < kPartialEvery) return;
    unheard_ = 0;
    std::string text = hypothesis();
    // Unchanged text is not repeated, but a change to empty text is delivered, so a withdrawn
    // partial does not linger.
    if (text != last_text_) {
      last_text_ = text;
      if (!text.empty()) task.had_text = true;
      const speech::Result result{std::move(text), false, false};
      deliver(task, &result, nullptr);
    }
  }

  // Marks the task done first, so its later audio and end are ignored and the error is its last
  // delivery.
  void fail(TaskState& task) {
    task.done = true;
    const speech::Error error = speech::Error::decoder_failed;
    deliver(task, nullptr, &error);
  }

  ps_decoder_t* decoder_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Op> ops_;
  bool stopping_ = false;
  NamedThread thread_;
  std::shared_ptr<TaskState> active_;
  std::string last_text_;
  bool in_speech_ = false;
  size_t unheard_ = 0;
  // Counted in samples: 3200 for 200 ms means 16,000 samples a second.
  static constexpr size_t kPartialEvery = 3200;
};

class PocketsphinxTask final : public speech::Task {
 public:
  PocketsphinxTask(std::shared_ptr<DecoderQueue> queue, std::shared_ptr<TaskState> state)
      : queue_(std::move(queue)), state_(std::move(state)) {}
  void append(std::span<const int16_t> samples) override {
    // The samples are copied because the span only borrows the caller's memory, while decoding
    // happens later on the worker.
    queue_->post(state_, DecoderQueue::Kind::Append, std::vector<int16_t>(samples.begin(), samples.end()));
  }
  void end_audio() override { queue_->post(state_, DecoderQueue::Kind::End); }
  void cancel() override {
    // Set before posting, so audio already queued is skipped and results are held back without
    // waiting for the Cancel operation's turn.
    state_->cancelled = true;
    queue_->post(state_, DecoderQueue::Kind::Cancel);
  }

 private:
  std::shared_ptr<DecoderQueue> queue_;
  std::shared_ptr<TaskState> state_;
};

class PocketsphinxRecognizer final : public speech::Recognizer {
 public:
  explicit PocketsphinxRecognizer(std::shared_ptr<DecoderQueue> queue) : queue_(std::move(queue)) {}
  bool is_available() override { return queue_->running(); }
  std::shared_ptr<speech::Task> start_task(speech::ResultHandler handler) override {
    auto state = std::make_shared<TaskState>();
    state->handler = std::move(handler);
    return std::make_shared<PocketsphinxTask>(queue_, std::move(state));
  }

 private:
  std::shared_ptr<DecoderQueue> queue_;
};

// The user's language from the locale variables; an unset or C locale reads
// as English, the language the installed model speaks.
bool user_language_is_english() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    // The first variable that is set and not empty decides: LC_ALL=de_DE with LANG=en_US is not
    // English, while an empty LC_ALL falls through to the next.
    if (value == nullptr || *value == '\0') continue;
    const std::string locale = value;
    return locale == "C" || locale == "POSIX" || locale.starts_with("C.") || locale.starts_with("en");
  }
  return true;
}

class PocketsphinxHost final : public speech::Host {
 public:
  explicit PocketsphinxHost(std::string model_dir) : model_dir_(std::move(model_dir)) {}

  std::unique_ptr<speech::Recognizer> create_recognizer(const std::optional<std::string>& locale) override {
    const bool english = locale ? (*locale == "en-US" || locale->starts_with("en")) : user_language_is_english();
    if (!english) return nullptr;
    namespace fs = std::filesystem;
    const fs::path dir(model_dir_);
    const fs::path hmm = dir / "en-us", lm = dir / "en-us.lm.bin", dict = dir / "cmudict-en-us.dict";
    std::error_code ec;
    // The error_code overloads make a missing path read as false instead of throwing.
    if (!fs::is_directory(hmm, ec) || !fs::is_regular_file(lm, ec) || !fs::is_regular_file(dict, ec)) {
      return nullptr;
    }
    // With fwdflat and bestpath off only the first search pass runs, which keeps ending an
    // utterance cheap; maxhmmpf caps the models searched per frame.
    cmd_ln_t* config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict",
                                   dict.c_str(), "-logfn", "/dev/null", "-fwdflat", "no", "-bestpath", "no", "-maxhmmpf", "3000",
                                   "-pl_window", "7", nullptr);
    if (config == nullptr) return nullptr;
    ps_decoder_t* decoder = ps_init(config);
    // The decoder keeps its own reference to the configuration, so only ours is released here.
    cmd_ln_free_r(config);
    if (decoder == nullptr) return nullptr;
    return std::make_unique<PocketsphinxRecognizer>(std::make_shared<DecoderQueue>(decoder));
  }

 private:
  std::string model_dir_;
};

}  // namespace

// Only stores the folder; the model is checked and loaded at each create_recognizer call, so files
// installed later are found by the next one.
std::shared_ptr<speech::Host> make_pocketsphinx_host(std::string model_dir) {
  return std::make_shared<PocketsphinxHost>(std::move(model_dir));
}

}  // namespace tovarin
