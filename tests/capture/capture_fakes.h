// Virtual time and scripted audio devices for the capture tests.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/audio_devices.h"
#include "capture/system_audio_host.h"
#include "recorder/fakes.h"
#include "util/clock.h"

namespace tovarin::test {

// Sleeping advances virtual time and lets the test act at each new instant.
class ScriptClock final : public Clock {
 public:
  Instant now() override { return now_; }
  void sleep_for(Duration d) override {
    now_ += d;
    if (on_tick) on_tick(now_);
  }
  double seconds_since(Instant start) const { return std::chrono::duration<double>(now_ - start).count(); }
  std::function<void(Instant)> on_tick;

 private:
  Instant now_ = std::chrono::steady_clock::now();
};

struct FakeStream;

struct FakeDevice {
  std::expected<std::string, std::string> name = std::string("Desk Mic");
  std::expected<StreamConfig, std::string> config = StreamConfig{48000, 1, SampleFormat::F32};
  std::optional<std::string> build_error, play_error;
  FakeStream* stream = nullptr;  // the live stream on this device, if any
  Clock* clock = nullptr;
  std::vector<Instant> builds;   // when streams were built
};

struct FakeStream final : InputStream {
  FakeStream(std::shared_ptr<FakeDevice> device, InputDataCallback data, void* data_context, InputErrorCallback error,
             void* error_context)
      : device(std::move(device)), data(data), data_context(data_context), error(error),
        error_context(error_context) {
    this->device->stream = this;
  }
  ~FakeStream() override { device->stream = nullptr; }
  std::expected<void, std::string> play() override {
    if (device->play_error) return std::unexpected(*device->play_error);
    return {};
  }
  void deliver(const std::vector<float>& samples) { data(data_context, samples.data(), samples.size()); }
  void fail(bool gone, std::string text) { error(error_context, StreamError{gone, std::move(text)}); }

  std::shared_ptr<FakeDevice> device;
  InputDataCallback data;
  void* data_context;
  InputErrorCallback error;
  void* error_context;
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
    if (!device) return nullptr;
    return std::make_unique<FakeInputDevice>(device);
  }
  std::shared_ptr<FakeDevice> device = std::make_shared<FakeDevice>();
  Clock* clock = nullptr;
  std::vector<Instant> lookups;
};

// A tap whose feed the test writes; counts its teardowns and leaves the host's
// `current` slot empty once torn down, so nothing reads a dead tap.
struct FakeTap final : RunningTap {
  FakeTap(TapSetup setup, double rate, int* teardowns, FakeTap** slot)
      : setup(std::move(setup)), rate_(rate), teardowns(teardowns), slot(slot) {}
  ~FakeTap() override {
    ++*teardowns;
    if (*slot == this) *slot = nullptr;
  }
  const std::shared_ptr<AudioFeed>& feed() const override { return setup.feed; }
  double rate() const override { return rate_; }
  uint32_t channels() const override { return 1; }
  std::expected<TapFormat, std::string> format() override {
    return TapFormat{kLinearPcm, kFormatFlagIsFloat, 32, 1, *current_rate, false};
  }
  TapSetup setup;
  double rate_;
  double* current_rate = nullptr;
  int* teardowns;
  FakeTap** slot;
};

struct FakeSystemAudio final : SystemAudioHost {
  bool supported() override { return true; }
  int permission() override { return permission_answer; }
  std::string os_version() override { return "6.1.0"; }
  std::expected<std::unique_ptr<RunningTap>, std::string> start_tap(const TapRequest& request,
                                                                    TapSetupFactory setup) override {
    attempts.push_back(request.with_output_device);
    if (!failures.empty()) {
      std::string error = failures.front();
      failures.erase(failures.begin());
      return std::unexpected(error);
    }
    auto made = setup(TapFormat{kLinearPcm, kFormatFlagIsFloat, 32, 1, rate, false}, request);
    if (!made) return std::unexpected(made.error());
    auto tap = std::make_unique<FakeTap>(std::move(*made), rate, &teardowns, &current);
    tap->current_rate = &rate;
    started_rates.push_back(rate);
    current = tap.get();
    return tap;
  }
  int permission_answer = 4;
  double rate = 48000;
  std::vector<std::string> failures;  // the next attempts fail with these texts
  std::vector<bool> attempts;         // the output-device flag of each attempt
  std::vector<double> started_rates;  // the rate of each tap that started
  FakeTap* current = nullptr;         // the tap not yet torn down, if any
  int teardowns = 0;
};

inline std::shared_ptr<RecordingSession> make_session(std::shared_ptr<FakeEvents> events, Instant origin,
                                                      bool capture_system = false) {
  RecordingSession::Init init;
  init.app = events->emitter();
  init.meeting_id = "0f8b1a8e-1111-4222-8333-944455556666";
  init.clock_origin = origin;
  init.system_audio = capture_system ? "starting" : "off";
  auto session = std::make_shared<RecordingSession>(std::move(init));
  session->started = true;
  return session;
}

}  // namespace tovarin::test
