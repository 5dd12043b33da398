/*
 * Keeps the microphone recording for as long as the session runs, reopening the default input
 * device after errors, silence or a change of device. One loop owns the stream: a pass opens it if
 * there is none, announces it, checks it for faults and looks for a new default device. The
 * device's callbacks fill the feed and the error slot, which the loop polls. The first attempt to
 * open is answered through the start report, and news for the page goes out as mic-status events.
 */
#include "capture/mic_capture.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>

#include "capture/input_callbacks.h"
#include "util/saturating.h"

namespace tovarin {

namespace {
using namespace std::chrono_literals;

constexpr Duration kPass = 100ms;
constexpr Duration kDeviceCheck = 2s;
constexpr int64_t kSilenceAfterAudioMs = 2000;
constexpr int64_t kFirstSilenceMs = 6000;
constexpr int64_t kLaterSilenceMs = 10000;
// Indexed by the stalls so far: the first restart is immediate, the fourth and later ones wait ten
// seconds.
constexpr std::array<Duration, 4> kMicStallWaits = {0s, 2s, 5s, 10s};

struct OpenStream {
  // The context must outlive the stream that calls into it.
  std::unique_ptr<InputCallbackContext> context;
  std::unique_ptr<InputStream> stream;
  std::string device;
  std::shared_ptr<AudioFeed> feed;
  Instant started_at{};
  ~OpenStream() { stream.reset(); }
};

class MicLoop {
 public:
  MicLoop(CaptureTarget& session, Sender<MicStartReport> report, InputHost& host, Clock& clock)
      : session_(session), report_(std::move(report)), host_(host), clock_(clock) {
    next_open_ = clock_.now();
    last_device_check_ = clock_.now();
  }

  void run() {
    while (session_.running.load()) {
      if (!current_) {
        if (clock_.now() < next_open_ || !open()) {
          clock_.sleep_for(kPass);
          continue;
        }
      }
      announce();
      if (watchdog()) continue;  // restarted: open again at once
      check_device();
      clock_.sleep_for(kPass);
    }
    current_.reset();
    report_.reset();
  }

 private:
  std::expected<std::unique_ptr<OpenStream>, std::string> try_open() {
    auto device = host_.default_input_device();
    if (!device) return std::unexpected(std::string("No microphone found."));
    const std::string name = device->name().value_or("Microphone");
    auto config = device->default_config();
    if (!config) return std::unexpected(name + " is not available: " + config.error());
    // A rate outside what any device delivers would size rings and resampler
    // steps from garbage.
    if (auto rate_ok = check_device_rate(config->sample_rate); !rate_ok) {
      return std::unexpected(name + " is not available: " + rate_ok.error());
    }
    auto open = std::make_unique<OpenStream>();
    open->device = name;
    open->feed = AudioFeed::create(session_.clock_origin, config->sample_rate, 2.0);
    {
      // An error left by an earlier stream would make the watchdog restart this one, and a full
      // slot would drop this stream's own first error.
      std::lock_guard lock(session_.mic_error->mutex);
      session_.mic_error->error.reset();
    }
    const InputDataCallback callback = input_callback_for(config->format);
    if (callback == nullptr) {
      return std::unexpected(name + " uses an unsupported sample format (" +
                             sample_format_name(config->format) + ").");
    }
    open->context = std::make_unique<InputCallbackContext>();
    open->context->clock = &clock_;
    open->context->channels = config->channels == 0 ? 1 : config->channels;
    open->context->feed = open->feed;
    auto stream =
        device->build_stream(*config, callback, open->context.get(), stream_error_message, session_.mic_error.get());
    if (!stream) return std::unexpected("Could not open " + name + ": " + stream.error());
    open->stream = std::move(*stream);
    if (auto played = open->stream->play(); !played) {
      return std::unexpected("Could not start " + name + ": " + played.error());
    }
    open->started_at = clock_.now();
    return open;
  }

  bool open() {
    auto opened = try_open();
    if (!opened) {
      const std::string& text = opened.error();
      open_failures_ = saturating_increment(open_failures_);
      // The first two failures in a row wait 2 s, later ones 5 s. The time is set before the wait
      // for the start below, so that wait counts towards it.
      next_open_ = clock_.now() + (open_failures_ < 3 ? 2s : 5s);
      if (report_pending_) {
        report_.try_send(MicStartReport{false, text});
        report_.reset();
        report_pending_ = false;
      }
      // The same failure, repeated on retry after retry, is told once; a successful open clears
      // the memory.
      if (last_open_error_ != text) {
        if (wait_until_started(session_, clock_)) session_.emit_mic_status("error", "", text);
        last_open_error_ = text;
      }
      return false;
    }
    current_ = std::move(*opened);
    session_.set_device_name(current_->device);
    session_.set_feed(AudioSource::microphone, current_->feed);
    if (report_pending_) {
      const bool delivered = report_.try_send(MicStartReport{true, current_->device}) == SendStatus::Sent;
      report_.reset();
      report_pending_ = false;
      // A start that was sent the report learns the device from it; if the report could not be
      // delivered, an event has to tell the page.
      announce_ = !delivered || announce_;
    } else {
      announce_ = true;
    }
    last_open_error_.reset();
    open_failures_ = 0;
    last_device_check_ = clock_.now();
    return true;
  }

  void announce() {
    if (current_->feed->first_callback_ms() < 0) return;  // nothing delivered yet
    if (announce_ && wait_until_started(session_, clock_)) {
      if (had_stream_) {
        const std::string message =
            current_->device == last_stream_device_ ? "Microphone restarted." : "Now using " + current_->device + ".";
        session_.emit_mic_status("switched", current_->device, message);
      } else {
        session_.emit_mic_status("ok", current_->device, "");
      }
      announce_ = false;
    }
    last_stream_device_ = current_->device;
    // A delivering stream that has been open for more than 10 s ends the row of stalls, so the
    // next stall restarts at once.
    if (clock_.now() - current_->started_at > 10s) stalls_ = 0;
    had_stream_ = true;
  }

  // True when the stream was restarted.
  bool watchdog() {
    std::optional<std::string> error;
    {
      std::lock_guard lock(session_.mic_error->mutex);
      error = std::exchange(session_.mic_error->error, std::nullopt);
    }
    if (error) {
      session_.emit_mic_status("error", current_->device, "Microphone error: " + *error);
      restart(0s);
      return true;
    }
    const int64_t now_ms = session_clock_ms(session_.clock_origin, clock_.now());
    int64_t silence, limit;
    if (const int64_t last = current_->feed->last_callback_ms(); last >= 0) {
      // A callback may land after now_ms was read, which would make the difference negative.
      silence = std::max<int64_t>(0, now_ms - last);
      limit = kSilenceAfterAudioMs;
    } else {
      silence = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - current_->started_at).count();
      limit = stalls_ == 0 ? kFirstSilenceMs : kLaterSilenceMs;
    }
    if (silence <= limit) return false;
    // A device that never delivers is restarted after 6 s; the reopened stream gets 10 s, and that
    // second stall sends the message and waits 2 s. Further stalls in the row send no message.
    stalls_ = saturating_increment(stalls_);
    if (stalls_ == 2) {
      session_.emit_mic_status("error", current_->device, "No sound is arriving from " + current_->device + ".");
    }
    restart(kMicStallWaits[std::min<uint32_t>(stalls_ - 1, 3)]);
    return true;
  }

  // Closes the stream before its feed leaves the session, and sets the earliest time at which
  // run() may open the next one, which will then be announced.
  void restart(Duration wait) {
    current_.reset();
    session_.set_feed(AudioSource::microphone, nullptr);
    next_open_ = clock_.now() + wait;
    announce_ = true;
  }

  // A missing default device or an unreadable name leaves the present stream alone; only a
  // different name restarts it.
  void check_device() {
    if (clock_.now() - last_device_check_ < kDeviceCheck) return;
    last_device_check_ = clock_.now();
    auto device = host_.default_input_device();
    if (!device) return;
    auto name = device->name();
    if (name && *name != current_->device) restart(0s);
  }

  CaptureTarget& session_;
  Sender<MicStartReport> report_;
  // True until the first attempt to open has answered, whether it succeeded or not.
  bool report_pending_ = true;
  InputHost& host_;
  Clock& clock_;
  std::unique_ptr<OpenStream> current_;
  Instant next_open_{};
  uint32_t open_failures_ = 0;
  uint32_t stalls_ = 0;
  bool announce_ = false;
  bool had_stream_ = false;
  std::string last_stream_device_;
  std::optional<std::string> last_open_error_;
  Instant last_device_check_{};
};

}  // namespace

// Polls every 20 ms for up to 5 s and blocks the caller meanwhile; a stopped session gives false
// even if it had started.
bool wait_until_started(CaptureTarget& session, Clock& clock) {
  const Instant deadline = clock.now() + 5s;
  while (clock.now() < deadline) {
    if (!session.running.load()) return false;
    if (session.started.load()) return true;
    clock.sleep_for(20ms);
  }
  // Catches a flag set during the last sleep.
  return session.running.load() && session.started.load();
}

void mic_thread(CaptureTarget& session, Sender<MicStartReport> report, InputHost& host, Clock& clock) {
  MicLoop(session, std::move(report), host, clock).run();
}

}  // namespace tovarin
