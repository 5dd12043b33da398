// A recording stream on one PulseAudio source. The stream never follows its
// source elsewhere (DONT_MOVE): when the source goes away the stream fails
// and that is reported, so the program decides where to go next.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/pulse/pulse_connection.h"

namespace tovarin {

class PulseRecordStream {
 public:
  // Called on the loop's thread with each block of bytes in the stream's format.
  using OnData = void (*)(void* context, const void* data, size_t bytes);
  // Called on the loop's thread when the stream fails; `gone` when its source
  // disappeared.
  using OnFailure = void (*)(void* context, bool gone, const std::string& description);

  struct Options {
    std::string stream_name;
    std::string media_name;
    std::string source;
    pa_sample_spec spec{};
    bool start_corked = false;
    OnData on_data = nullptr;
    void* data_context = nullptr;
    OnFailure on_failure = nullptr;
    void* failure_context = nullptr;
  };

  // Connects and waits until the stream is ready.
  static std::expected<std::unique_ptr<PulseRecordStream>, std::string> open(std::shared_ptr<PulseConnection> connection,
                                                                             Options options);
  // Disconnects; no callback runs after this returns.
  ~PulseRecordStream();

  std::expected<void, std::string> uncork();

 private:
  PulseRecordStream(std::shared_ptr<PulseConnection> connection, Options options)
      : connection_(std::move(connection)), options_(std::move(options)) {}
  static void on_read(pa_stream* stream, size_t bytes, void* self);
  static void on_state(pa_stream* stream, void* self);

  std::shared_ptr<PulseConnection> connection_;
  Options options_;
  pa_stream* stream_ = nullptr;
  bool ready_ = false;
  bool failure_reported_ = false;
};

}  // namespace tovarin
