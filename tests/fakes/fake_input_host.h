// A scripted microphone for tests of any area. A test either feeds the live
// stream itself (`device->stream->deliver`, `fail`), or gives the device a
// `signal`, which a started stream then plays on its own thread, one block
// per 10 ms of the device's clock: 48 kHz mono tone bursts (speech to the
// segmenter) and quiet pauses.
#pragma once

#include <atomic>
#include <chrono>
#include <cmath>
#include <expected>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture/audio_devices.h"
#include "util/clock.h"

namespace tovarin::fakes {

struct MicSignal {
  double burst_s = 2.7;
  double pause_s = 0.6;
  double amplitude = 0.2;
};

struct FakeStream;

struct FakeDevice {
  std::expected<std::string, std::string> name = std::string("Desk Mic");
  std::expected<StreamConfig, std::string> config = StreamConfig{48000, 1, SampleFormat::F32};
  std::optional<std::string> build_error, play_error;
  std::optional<MicSignal> signal;     // played by a started stream, when set
  std::atomic<int> play_delay_ms{0};   // how long starting a stream takes, on `clock`
  // The live stream on this device, if any. Atomic: a stuck microphone thread
  // of an earlier recording may still open streams while a new one does.
  std::atomic<FakeStream*> stream{nullptr};
  Clock* clock = nullptr;              // of delays, the signal and `builds`; the real one when none
  std::vector<Instant> builds;         // when streams were built
};

struct FakeStream final : InputStream {
  FakeStream(std::shared_ptr<FakeDevice> device, InputDataCallback data, void* data_context, InputErrorCallback error,
             void* error_context)
      : device(std::move(device)), data(data), data_context(data_context), error(error),
        error_context(error_context) {
    this->device->stream.store(this);
  }
  ~FakeStream() override {
    stop = true;
    // Waited for on the clock: a virtual one moves only while this thread sleeps.
    while (player.joinable() && !played_out) clock().sleep_for(std::chrono::milliseconds(1));
    if (player.joinable()) player.join();
    FakeStream* self = this;
    device->stream.compare_exchange_strong(self, nullptr);
  }
  std::expected<void, std::string> play() override {
    if (device->play_error) return std::unexpected(*device->play_error);
    if (const int delay = device->play_delay_ms.load(); delay > 0) clock().sleep_for(std::chrono::milliseconds(delay));
    if (device->signal) player = std::thread(clock().adopt([this, signal = *device->signal] { play_signal(signal); }));
    return {};
  }
  void deliver(const std::vector<float>& samples) { data(data_context, samples.data(), samples.size()); }
  void fail(bool gone, std::string text) { error(error_context, StreamError{gone, std::move(text)}); }

  std::shared_ptr<FakeDevice> device;
  InputDataCallback data;
  void* data_context;
  InputErrorCallback error;
  void* error_context;

 private:
  Clock& clock() const { return device->clock ? *device->clock : real_clock(); }

  void play_signal(MicSignal signal) {
    constexpr size_t kBlock = 480;  // 10 ms at 48 kHz
    std::vector<float> block(kBlock);
    uint64_t n = 0;
    Clock& clock = this->clock();
    Instant next = clock.now();
    const double period = (signal.burst_s + signal.pause_s) * 48000.0;
    while (!stop) {
      for (auto& x : block) {
        const double t = std::fmod(static_cast<double>(n), period);
        const double a = t < signal.burst_s * 48000.0 ? signal.amplitude : 0.0005;
        x = static_cast<float>(a * std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(n) / 48000.0));
        ++n;
      }
      data(data_context, block.data(), block.size());
      next += std::chrono::milliseconds(10);
      clock.sleep_for(next - clock.now());
    }
    played_out = true;
  }

  std::atomic<bool> stop{false};
  std::atomic<bool> played_out{false};
  std::thread player;
};

struct FakeInputDevice final : InputDevice {
  explicit FakeInputDevice(std::shared_ptr<FakeDevice> d) : d(std::move(d)) {}
  std::expected<std::string, std::string> name() override { return d->name; }
  std::expected<StreamConfig, std::string> default_config() override { return d->config; }
  std::expected<std::unique_ptr<InputStream>, std::string> build_stream(const StreamConfig&, InputDataCallback data,
                                                                        void* data_context, InputErrorCallback error,
                                                                        void* error_context) override {
    if (d->build_error) return std::unexpected(*d->build_error);
    if (d->clock) d->builds.push_back(d->clock->now());
    return std::make_unique<FakeStream>(d, data, data_context, error, error_context);
  }
  std::shared_ptr<FakeDevice> d;
};

struct FakeInputHost final : InputHost {
  std::unique_ptr<InputDevice> default_input_device() override {
    if (clock) lookups.push_back(clock->now());
    if (!present || !device) return nullptr;
    return std::make_unique<FakeInputDevice>(device);
  }
  std::shared_ptr<FakeDevice> device = std::make_shared<FakeDevice>();
  std::atomic<bool> present{true};  // false: no microphone, from any thread
  Clock* clock = nullptr;
  std::vector<Instant> lookups;
};

}  // namespace tovarin::fakes
