// The speech recogniser the live captions talk to: a host that knows the
// permission and makes recognisers, recognisers that start one task per
// utterance, and tasks that take 16 kHz mono 16-bit audio.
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

// 0 not determined, 1 denied, 2 restricted, 3 authorised.
enum AuthStatus : int64_t { kNotDetermined = 0, kDenied = 1, kRestricted = 2, kAuthorized = 3 };

struct Result {
  std::string text;
  bool is_final = false;
  // The recogniser marked the end of a stretch of speech with this result.
  bool segment_end = false;
};

struct Error {
  std::string domain;
  int64_t code = 0;
};

// Our own backends report their failures in this domain.
inline constexpr const char* kErrorDomain = "tovarin.speech";
enum ErrorCode : int64_t {
  kNoSpeech = 1,       // the utterance ended without any recognised word
  kDecoderFailed = 2,  // the decoder refused the audio
};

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
  virtual AuthStatus authorization_status() = 0;
  // Whether the program may ask the user for permission at all.
  virtual bool can_request_authorization() = 0;
  // The callback may run on any thread.
  virtual void request_authorization(std::function<void(AuthStatus)> done) = 0;
  // A recogniser for the locale (nothing: the user's language), or null when
  // none can be made.
  virtual std::unique_ptr<Recognizer> create_recognizer(const std::optional<std::string>& locale) = 0;
};

}  // namespace tovarin::speech
