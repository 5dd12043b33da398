// The processing thread of one audio source of a recording.
//
// Every 20 ms it drains the source's feed, resamples to 16 kHz, measures the
// peak, runs the segmenter, passes the audio to live captions and hands each
// finished segment to the journal and the upload queue. It follows the feed
// slot when the capture side replaces the feed, turns samples lost in the
// ring into silence (or, past 2 s, into a cut and a clock jump) so segment
// times stay true, and on the microphone thread reports levels and pure
// digital silence to the page.
//
// Locks: only the session's feed slot and device-name slot, each for a copy;
// journal and queue locks are taken inside the hand-off. Nothing is held
// across a sleep, and the capture side is never waited for.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "audio/resampler.h"
#include "audio/segmenter.h"
#include "recorder/recorder_state.h"

namespace tovarin {

inline constexpr SegmenterParams kRecorderSegmenterParams{2500, 300, 8000, 300, 300};
// Segments with less speech than this are journaled "silent" and not uploaded.
inline constexpr uint32_t kMinUploadSpeechMs = 300;

struct DspState {
  DspState(AudioSource source, std::shared_ptr<CaptionsHookup> captions, Instant now);

  Resampler resampler{kTargetRate};
  bool clock_started = false;
  int64_t clock_base_ms = 0;
  // 16 kHz samples that passed through the stream without reaching the
  // segmenter's count (the partial frame of a cut segment); segment times add
  // them so that later segments do not drift early.
  uint64_t clock_skip_samples = 0;
  std::shared_ptr<CaptionsHookup> captions;
  Segmenter segmenter{kRecorderSegmenterParams};
  std::vector<float> input;
  std::vector<float> output;
  std::vector<Segment> finished;
  std::shared_ptr<AudioFeed> feed;
  uint64_t last_dropped = 0;
  uint64_t last_speech_frames = 0;
  uint64_t zero_run = 0;
  const AudioSource source;
  // Microphone thread only.
  bool reported_silent = false;
  Instant report_time;
};

// Level in 0..1 for the page's meters: 0 dBFS is 1, -60 dBFS and below 0.
float level_from_peak(float peak);

// The body of "tovarin-mic-dsp" and "tovarin-sys-dsp".
void dsp_loop(RecordingSession& session, AudioSource source, Clock& clock);

// One step of the loop, for the loop and for tests.
// Switches to the slot's feed when it changed (flushing the old one first).
void dsp_check_feed(DspState& state, RecordingSession& session, Instant now);
void dsp_feed_step(DspState& state, RecordingSession& session, Instant now);
void flush_segmenter(DspState& state, RecordingSession& session, Instant now);
void write_segments(DspState& state, RecordingSession& session);
void dsp_silence_check(DspState& state, RecordingSession& session);
void dsp_level_report(DspState& state, RecordingSession& session, Instant now);

}  // namespace tovarin
