/*
 * Turns captured audio into timed, numbered segments. Each pass of `dsp_loop` first follows a
 * replaced feed, then drains it through the resampler and the segmenter into `finished`, which
 * `write_segments` empties into the hand-off. A `DspState` belongs to one thread, while the peaks,
 * flags and sequence counter on the session are atomics shared between threads. The microphone's
 * thread also reports the levels of both sources.
 */
#include "recorder/processing_loop.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "audio/wav.h"
#include "util/float_env.h"

namespace tovarin {

namespace {
constexpr auto kPass = std::chrono::milliseconds(20);
constexpr auto kFinalDrainWait = std::chrono::milliseconds(40);
constexpr auto kLevelEvery = std::chrono::milliseconds(166);
constexpr uint64_t kSilentAfterMs = 3000;
constexpr size_t kFillPiece = 1024;
constexpr const char* kSilenceMessage = "Tovarin is getting silence from your microphone.";

// Two empty slots count as unchanged, and one empty slot against a filled one as a change; two
// feeds are compared by id.
bool feed_changed(const std::shared_ptr<AudioFeed>& held, const std::shared_ptr<AudioFeed>& slot) {
  if (!held != !slot) return true;
  return held && held->id() != slot->id();
}
}  // namespace

DspState::DspState(AudioSource from, std::shared_ptr<CaptionsHookup> captions_hookup, Instant now)
    : captions(std::move(captions_hookup)), source(from), report_time(now) {
  input.reserve(8192);
  output.reserve(4096);
  finished.reserve(8);
}

float level_from_peak(float peak) {
  if (!(peak > 0.0f) || !std::isfinite(peak)) return 0.0f;
  // Maps -60..0 dB linearly onto 0..1: a peak of 0.1 is -20 dB, and (-20 + 60) / 60 gives about
  // 0.67. The test above keeps zero and NaN away from the logarithm.
  const float level = (20.0f * std::log10(peak) + 60.0f) / 60.0f;
  return std::clamp(level, 0.0f, 1.0f);
}

void dsp_check_feed(DspState& state, RecordingSession& session, Instant now) {
  std::shared_ptr<AudioFeed> slot = session.feed(state.source);
  if (!feed_changed(state.feed, slot)) return;
  // The old feed must be drained before the resampler and clock are replaced, or its last samples
  // would be converted at the new rate and timed from the new feed's start.
  flush_segmenter(state, session, now);
  state.resampler = Resampler(slot ? slot->rate() : kTargetRate);
  state.segmenter = Segmenter(kRecorderSegmenterParams);
  state.clock_started = false;
  state.clock_skip_samples = 0;
  // Starting from the feed's present count keeps earlier losses from being filled with silence
  // here.
  state.last_dropped = slot ? slot->dropped() : 0;
  state.zero_run = 0;
  state.last_speech_frames = 0;
  state.feed = std::move(slot);
}

void dsp_feed_step(DspState& state, RecordingSession& session, Instant now) {
  if (!state.feed) return;
  AudioFeed& feed = *state.feed;
  state.input.clear();
  const size_t taken = feed.take_available(state.input);
  const uint64_t dropped = feed.dropped();
  const uint64_t new_drops = dropped > state.last_dropped ? dropped - state.last_dropped : 0;
  state.last_dropped = dropped;
  // A pass with losses but no samples goes on, because the silence standing in for them must still
  // be fed.
  if (taken == 0 && new_drops == 0) return;

  if (!state.clock_started) {
    const int64_t first = feed.first_callback_ms();
    // A negative callback time is replaced by the session clock's present reading. From here on
    // sample counts carry the segment times, so irregular passes do not shift them.
    state.clock_base_ms = first >= 0 ? first : session_clock_ms(feed.origin(), now);
    state.clock_started = true;
  }

  float peak = 0.0f;
  for (const float x : state.input) {
    const float magnitude = std::fabs(x);
    if (std::isfinite(magnitude) && magnitude > peak) peak = magnitude;
  }
  // The maximum is kept until the level report takes it, since about eight 20 ms passes fall
  // between two reports.
  atomic_peak_max(state.source == AudioSource::system ? session.others_peak : session.mic_peak, peak);

  if (state.source == AudioSource::microphone) {
    // Counted on the raw input at the feed's own rate; a single nonzero sample restarts the run.
    for (const float x : state.input) state.zero_run = (x == 0.0f) ? state.zero_run + 1 : 0;
  }

  state.output.clear();
  state.resampler.resample_block(state.input, state.output);
  state.segmenter.segment_frames(state.output, state.finished);

  // Captions receive only samples that arrived; the silence fed further down for losses is not
  // sent to them.
  if (state.captions && !state.output.empty()) {
    CaptionsBlock block;
    block.samples = state.output;
    block.source = static_cast<uint8_t>(state.source);
    block.speech = state.segmenter.has_open_segment();
    state.captions->try_send(std::move(block));  // a full or closed channel drops it
  }

  if (new_drops > 0) {
    const double rate = feed.rate();
    // At 48000 Hz the cap is 96000 samples, so a loss of 144000 feeds 2 s of zeros and moves the
    // clock by the remaining 48000 samples, or 1000 ms.
    const uint64_t cap = static_cast<uint64_t>(2.0 * rate);
    const uint64_t fill = std::min(new_drops, cap);
    const uint64_t excess = new_drops - fill;
    if (excess > 0) {
      // A long loss: end the segment in progress and jump the clock past
      // what cannot be stood in for by silence.
      const uint64_t partial = state.segmenter.pending_samples();
      if (auto open = state.segmenter.take_open_segment()) state.finished.push_back(std::move(*open));
      // Segments found so far are written before the clock moves, or they would be stamped with
      // the later base.
      write_segments(state, session);
      state.clock_base_ms += static_cast<int64_t>(std::floor(static_cast<double>(excess) * 1000.0 / rate));
      state.clock_skip_samples += partial;
    }
    static constexpr std::array<float, kFillPiece> zeros{};
    for (uint64_t done = 0; done < fill;) {
      const size_t piece = static_cast<size_t>(std::min<uint64_t>(kFillPiece, fill - done));
      state.output.clear();
      state.resampler.resample_block(zeros.data(), piece, state.output);
      state.segmenter.segment_frames(state.output, state.finished);
      done += piece;
    }
  }

  if (state.source == AudioSource::microphone) {
    const uint64_t frames = state.segmenter.speech_frames();
    // The segmenter's count is a running total, so only its growth is added to the session. A new
    // segmenter counts afresh, which is why `dsp_check_feed` resets `last_speech_frames`.
    if (frames > state.last_speech_frames)
      session.mic_speech_frames.fetch_add(frames - state.last_speech_frames, std::memory_order_acq_rel);
    state.last_speech_frames = frames;
  }

  write_segments(state, session);
}

void flush_segmenter(DspState& state, RecordingSession& session, Instant now) {
  // What the feed still holds goes in before the cut, so the tail is not lost. Without a feed this
  // step does nothing, and the open segment is still taken.
  dsp_feed_step(state, session, now);
  if (auto open = state.segmenter.take_open_segment()) state.finished.push_back(std::move(*open));
  write_segments(state, session);
}

void write_segments(DspState& state, RecordingSession& session) {
  if (state.finished.empty()) return;
  for (Segment& segment : state.finished) {
    SegmentRecord line;
    const uint64_t base = state.clock_started ? static_cast<uint64_t>(state.clock_base_ms) : 0;
    // With a base of 500 ms, a start at sample 32000 and 160 skipped samples, this gives 500 +
    // 32160 * 1000 / 16000 = 2510 ms.
    line.start_ms = base + (segment.start + state.clock_skip_samples) * 1000 / 16000;
    line.end_ms = line.start_ms + static_cast<uint64_t>(segment.samples.size()) * 1000 / 16000;
    line.source = state.source == AudioSource::system ? SegmentSource::Others
                  : session.system_audio_on.load(std::memory_order_acquire) ? SegmentSource::You
                                                                            : SegmentSource::Mic;
    // Both sources draw from this one counter, so numbers are unique within the recording and
    // start at 1. Silent and failed segments use one up too.
    line.seq = session.next_seq.fetch_add(1, std::memory_order_acq_rel) + 1;
    line.speech_ms = segment.speech_ms;

    // Leaving here keeps `had_system_audio` unset until a system segment has enough speech to
    // upload.
    if (segment.speech_ms < kMinUploadSpeechMs) {
      line.status = SegmentStatus::Silent;
      if (session.handoff) session.handoff->hand_off(line, nullptr);
      state.segmenter.recycle(std::move(segment.samples));
      continue;
    }
    if (state.source == AudioSource::system) session.had_system_audio.store(true, std::memory_order_release);

    auto wav = encode_wav_16k_mono(segment.samples);
    state.segmenter.recycle(std::move(segment.samples));
    if (!wav) {
      line.status = SegmentStatus::Failed;
      line.error = "audio encode: " + wav.error();
      if (session.handoff) session.handoff->hand_off(line, nullptr);
      continue;
    }
    line.status = SegmentStatus::Queued;
    if (session.handoff) session.handoff->hand_off(line, &*wav);
  }
  state.finished.clear();
}

void dsp_silence_check(DspState& state, RecordingSession& session) {
  if (!state.feed) return;
  // At 48000 Hz, 144000 zeros in a row make 3000 ms, the shortest run that counts as silent.
  const double ms = std::floor(static_cast<double>(state.zero_run) * 1000.0 / state.feed->rate());
  const bool silent_now = ms >= static_cast<double>(kSilentAfterMs);
  // Only a change is reported. Before the start `reported_silent` is left alone, so a silence
  // already under way is still reported on the first pass after it.
  if (silent_now == state.reported_silent || !session.started.load(std::memory_order_acquire)) return;
  const std::string device = session.device_name();
  if (silent_now) {
    session.emit_mic_status("silent", device, kSilenceMessage);
  } else {
    session.emit_mic_status("ok", device, "");
  }
  state.reported_silent = silent_now;
}

void dsp_level_report(DspState& state, RecordingSession& session, Instant now) {
  if (now - state.report_time < kLevelEvery) return;
  state.report_time = now;
  if (!session.started.load(std::memory_order_acquire)) return;
  // Swapping in zero begins the next interval. Before the start the peaks are not taken, so the
  // first report covers that time too.
  const float mic = level_from_peak(peak_from_bits(session.mic_peak.exchange(0, std::memory_order_acq_rel)));
  const float others = level_from_peak(peak_from_bits(session.others_peak.exchange(0, std::memory_order_acq_rel)));
  if (!session.app) return;
  Record payload = Record::object();
  payload["mic"] = mic;
  if (session.system_audio_on.load(std::memory_order_acquire)) {
    payload["others"] = others;
  } else {
    // Null sets system audio that is off apart from system audio at level 0.
    payload["others"] = nullptr;
  }
  session.app("rec-level", payload);
}

void dsp_loop(RecordingSession& session, AudioSource source, Clock& clock) {
  flush_denormals_on_this_thread();
  DspState state(source, session.captions, clock.now());
  for (;;) {
    // Read before the pass, so that after a stop is seen there is still this pass, a short wait
    // and a final flush to collect late samples.
    const bool running = session.running.load(std::memory_order_acquire);
    dsp_check_feed(state, session, clock.now());
    dsp_feed_step(state, session, clock.now());
    if (state.source == AudioSource::microphone) {
      dsp_silence_check(state, session);
      dsp_level_report(state, session, clock.now());
    }
    if (!running) {
      clock.sleep_for(kFinalDrainWait);
      flush_segmenter(state, session, clock.now());
      return;
    }
    clock.sleep_for(kPass);
  }
}

}  // namespace tovarin
