// The speech recogniser the live captions talk to: a host that makes
// recognisers, recognisers that start one task per utterance, and tasks that
// take 16 kHz mono 16-bit audio. Recognition runs on this computer, so there
// is no permission to ask for.
//
// Results and errors of every task of one recogniser arrive on one serial
// queue, one call at a time, never on the thread that feeds audio.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace tovarin::speech {

struct Result {
  std::string text;
  bool is_final = false;
  // The recogniser marked the end of a stretch of speech with this result.
  bool segment_end = false;
};

enum class Error {
  no_speech,       // the utterance ended without any recognised word
  decoder_failed,  // the decoder refused the audio
};

// The name a log line gives the error.
inline const char* error_name(Error error) {
  return error == Error::no_speech ? "no speech" : "decoder failed";
}

// Called with a result or an error (the other is null), or with neither.
using ResultHandler = std::function<void(const Result* result, const Error* error)>;

class Task {
 public:
  virtual ~Task() = default;
  virtual void append(std::span<const int16_t> samples) = 0;
  // No more audio: the task delivers its final result (or an error) later.
  virtual void end_audio() = 0;
  // Nothing more is delivered for this task.
  virtual void cancel() = 0;
};

class Recognizer {
 public:
  virtual ~Recognizer() = default;
  virtual bool is_available() = 0;
  virtual std::shared_ptr<Task> start_task(ResultHandler handler) = 0;
};

class Host {
 public:
  virtual ~Host() = default;
  // A recogniser for the locale (nothing: the user's language), or null when
  // none can be made.
  virtual std::unique_ptr<Recognizer> create_recognizer(const std::optional<std::string>& locale) = 0;
};

}  // namespace tovarin::speech
