// Audio capture as the recorder needs it: the default input device, its
// default configuration, and input streams that hand interleaved blocks to a
// data callback on the device's own thread. The Linux backend is PulseAudio;
// tests drive a fake.
//
// Callbacks are plain function pointers with a context so that nothing on the
// real-time path allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace tovarin {

enum class SampleFormat { F32, I16, I32, U16, I8, I64, U8, U32, U64, F64 };

// The short name of a format ("F32", "I16", ...).
const char* sample_format_name(SampleFormat format);

struct StreamConfig {
  uint32_t sample_rate = 0;
  uint16_t channels = 0;
  SampleFormat format = SampleFormat::F32;
};

struct StreamError {
  bool device_gone = false;
  std::string description;
};

// `samples` holds `count` interleaved samples of the stream's format.
using InputDataCallback = void (*)(void* context, const void* samples, size_t count);
using InputErrorCallback = void (*)(void* context, const StreamError& error);

// Dropping the stream stops it and releases the device.
class InputStream {
 public:
  virtual ~InputStream() = default;
  [[nodiscard]] virtual std::expected<void, std::string> play() = 0;
};

class InputDevice {
 public:
  virtual ~InputDevice() = default;
  [[nodiscard]] virtual std::expected<std::string, std::string> name() = 0;
  [[nodiscard]] virtual std::expected<StreamConfig, std::string> default_config() = 0;
  [[nodiscard]] virtual std::expected<std::unique_ptr<InputStream>, std::string> build_stream(
      const StreamConfig& config, InputDataCallback data, void* data_context, InputErrorCallback error,
      void* error_context) = 0;
};

class InputHost {
 public:
  virtual ~InputHost() = default;
  // The system's default input device, or null when there is none.
  virtual std::unique_ptr<InputDevice> default_input_device() = 0;
};

}  // namespace tovarin
