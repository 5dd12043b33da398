/*
 * Loops over start attempts and capture runs until the session stops. Each attempt runs on a
 * detached thread and answers through a one-slot channel; a capture that comes back is published
 * to the session, watched by polling, then unpublished and destroyed before the next attempt. The
 * reason a run ended, together with the counters kept between runs, decides how long to wait and
 * whether the page is told. Waits are cut into short steps so that a stop is noticed quickly.
 */
#include "capture/system_audio_supervisor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include "capture/mic_capture.h"
#include "util/saturating.h"

namespace tovarin {

namespace {
using namespace std::chrono_literals;

// Also the pace of the watch loop, so the limits below are noticed up to about a quarter second
// late.
constexpr Duration kResultPoll = 250ms;
constexpr Duration kFormatRecheck = 2s;
constexpr Duration kSilenceWindow = 20s;
constexpr uint64_t kSpeechFramesForSilence = 33;
// Indexed by consecutive stalls less one: the first restart is immediate, the fifth and later ones
// wait 30 s.
constexpr std::array<Duration, 5> kOutputStallWaits = {0s, 2s, 5s, 10s, 30s};

enum class RunEnd { Stopped, Stall, Format, OutputMoved, Silence };

// Owned and run by one thread. The session, host and clock are held by reference and must outlive
// it.
class Supervisor {
 public:
  Supervisor(CaptureTarget& session, SystemAudioHost& host, Clock& clock, ThreadSpawner spawn)
      : session_(session), host_(host), clock_(clock), spawn_(std::move(spawn)) {}

  void run() {
    if (!wait_until_started(session_, clock_)) return;
    while (session_.running.load()) {
      auto attempt = attempt_start();
      if (!attempt) return;  // stopped, or no thread for the attempt
      if (!*attempt) {
        const std::string& error = attempt->error();
        if (!quiet_retry_) {
          // One retry before telling the page: the output may just have changed.
          quiet_retry_ = true;
          continue;
        }
        failures_ = saturating_increment(failures_);
        session_.send_system_audio_status("failed", kSystemAudioFailedPrefix + error);
        // `failures_` is already at least 1 here, so the first reported failure waits 30 << 1 = 60
        // s and later ones 30 << 2 = 120 s. A capture that starts sets the count back to 0.
        const auto wait = std::chrono::seconds(30 << std::min<uint32_t>(failures_, 2));
        if (!sleep_while_running(session_, clock_, wait)) return;
        // After the long wait the next failure again earns one unreported retry.
        quiet_retry_ = false;
        continue;
      }
      std::unique_ptr<SystemAudioCapture> capture = std::move(**attempt);
      session_.set_feed(AudioSource::system, capture->feed());
      session_.system_audio_on = true;
      session_.send_system_audio_status("on", kSystemAudioOn);
      const RunEnd end = watch(*capture);
      // Undone in reverse order of publishing, so the session lets go of the feed before the
      // capture is torn down.
      session_.system_audio_on = false;
      session_.set_feed(AudioSource::system, nullptr);
      capture.reset();  // torn down here, once
      failures_ = 0;
      switch (end) {
        case RunEnd::Stopped:
          return;
        case RunEnd::Stall:
          stall_restarts_ = saturating_increment(stall_restarts_);
          if (!sleep_while_running(session_, clock_, kOutputStallWaits[std::min<uint32_t>(stall_restarts_ - 1, 4)])) return;
          break;
        case RunEnd::Silence:
          // Restarts at once; with the flag set, a next run that is silent too warns the page
          // instead of restarting.
          quiet_retry_ = true;
          break;
        case RunEnd::Format:
        case RunEnd::OutputMoved:
          break;
      }
    }
  }

 private:
  // Nothing when the supervisor must end; else the attempt's result.
  std::optional<SystemAudioStart> attempt_start() {
    auto [sender, receiver] = make_channel<SystemAudioStart>(1);
    SystemAudioRequest request{kSystemAudioMediaName, quiet_retry_, session_.clock_origin, &clock_};
    // std::function needs a copyable callable, so the sender travels behind a shared pointer.
    auto shared_sender = std::make_shared<Sender<SystemAudioStart>>(std::move(sender));
    // The detached thread may outlast this supervisor when the session stops mid-attempt, so the
    // host and the clock must live until it ends.
    SystemAudioHost* host = &host_;
    auto thread = spawn_("tovarin-tap-start", [host, request, shared_sender]() mutable {
      start_system_audio(*host, request, std::move(*shared_sender));
    });
    if (!thread) {
      session_.send_system_audio_status(
          "failed", kSystemAudioFailedPrefix + std::string("could not start tovarin-tap-start: ") + thread.error());
      return std::nullopt;
    }
    thread->detach();
    // Drops this side's reference, leaving the sender's life to the attempt's thread alone.
    shared_sender.reset();

    const Instant started = clock_.now();
    const uint64_t speech_at_start = session_.mic_speech_frames.load();
    bool warned = false;
    for (;;) {
      if (auto result = receiver.try_recv()) return std::move(*result);
      if (receiver.closed())
        return SystemAudioStart(std::unexpected(std::string("system audio start ended unexpectedly")));
      if (!session_.running.load()) return std::nullopt;  // a late capture is torn down by its sender
      // A start can hang without failing. After 20 s in which the user has also spoken enough, the
      // page is told once, and the wait goes on.
      if (!warned && clock_.now() - started >= kSilenceWindow &&
          session_.mic_speech_frames.load() - speech_at_start >= kSpeechFramesForSilence) {
        session_.send_system_audio_status("silent", kSystemAudioSilent);
        warned = true;
      }
      clock_.sleep_for(kResultPoll);
    }
  }

  // Checks run in a fixed order on each pass: moved output, callbacks, format, sound. The first
  // that calls for a restart ends the run.
  RunEnd watch(SystemAudioCapture& capture) {
    const Instant run_start = clock_.now();
    uint64_t seen_callbacks = capture.feed()->callbacks();
    Instant seen_at = run_start;
    Instant last_check = run_start;
    // Silence is judged since the last sound (or the run's start) against the
    // user's speech since then, so a capture that carried sound and then went
    // quiet (the sound now plays somewhere it does not record) is noticed too.
    uint64_t seen_sound = capture.feed()->sound_blocks();
    Instant quiet_since = run_start;
    uint64_t speech_at_quiet = session_.mic_speech_frames.load();
    bool warned = false;

    for (;;) {
      if (!sleep_while_running(session_, clock_, kResultPoll)) return RunEnd::Stopped;
      const Instant now = clock_.now();

      // First: an output that went away stops calling back, and that is a
      // move, not a stall to back off from.
      if (capture.output_moved()) return RunEnd::OutputMoved;

      if (const uint64_t callbacks = capture.feed()->callbacks(); callbacks != seen_callbacks) {
        seen_callbacks = callbacks;
        seen_at = now;
        // Callbacks still arriving more than 10 s into a run count as recovery, so the next stall
        // starts again from the shortest wait.
        if (now - run_start > 10s) stall_restarts_ = 0;
      } else if (std::chrono::duration_cast<std::chrono::seconds>(now - seen_at) > 2s) {
        return RunEnd::Stall;
      }

      if (now - last_check >= kFormatRecheck) {
        last_check = now;
        // A format that cannot be read is no reason to restart; it is asked for again 2 s later.
        if (auto format = capture.format()) {
          // The half-hertz margin ignores rounding: 44100.3 against 44100 is the same rate, 48000
          // is not.
          if (std::fabs(format->rate - capture.rate()) > 0.5 || format->channels != capture.channels())
            return RunEnd::Format;
        }
      }

      if (const uint64_t sound = capture.feed()->sound_blocks(); sound != seen_sound) {
        seen_sound = sound;
        quiet_since = now;
        speech_at_quiet = session_.mic_speech_frames.load();
        // Sound after a warning takes the warning back, and rearms it for the next quiet stretch.
        if (warned) {
          session_.send_system_audio_status("on", kSystemAudioOn);
          warned = false;
        }
      } else if (now - quiet_since >= kSilenceWindow &&
                 session_.mic_speech_frames.load() - speech_at_quiet >= kSpeechFramesForSilence) {
        // The first silent run is restarted without telling the page; once the retry is spent, the
        // capture keeps running and the page is warned.
        if (!quiet_retry_) return RunEnd::Silence;
        if (!warned) {
          session_.send_system_audio_status("silent", kSystemAudioSilent);
          warned = true;
        }
      }
    }
  }

  CaptureTarget& session_;
  SystemAudioHost& host_;
  Clock& clock_;
  ThreadSpawner spawn_;
  bool quiet_retry_ = false;
  uint32_t failures_ = 0;
  uint32_t stall_restarts_ = 0;
};

}  // namespace

ThreadSpawner default_thread_spawner(Clock& clock) {
  // The clock is captured by reference and must outlive the returned spawner.
  return [&clock](const std::string& name, std::function<void()> body) {
    return NamedThread::spawn(name, kThreadStackBytes, clock.adopt(std::move(body)));
  };
}

bool sleep_while_running(CaptureTarget& session, Clock& clock, Duration duration) {
  const Instant end = clock.now() + duration;
  for (;;) {
    if (!session.running.load()) return false;
    const Instant now = clock.now();
    if (now >= end) break;
    // A 250 ms sleep becomes steps of 100, 100 and 50 ms, with the running flag read before each.
    clock.sleep_for(std::min<Duration>(end - now, 100ms));
  }
  return session.running.load();
}

void supervise_system_audio(CaptureTarget& session, SystemAudioHost& host, Clock& clock, ThreadSpawner spawn) {
  Supervisor(session, host, clock, std::move(spawn)).run();
}

}  // namespace tovarin
