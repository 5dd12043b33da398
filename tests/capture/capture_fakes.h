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
#include "fakes/fake_clock.h"
#include "fakes/fake_input_host.h"

namespace tovarin::test {

using fakes::FakeDevice;
using fakes::FakeInputHost;
using fakes::FakeStream;

// A capture whose feed the test writes; counts its teardowns and leaves the
// host's `current` slot empty once torn down, so nothing reads a dead one.
struct FakeTap final : SystemAudioCapture {
  FakeTap(SystemAudioSetup setup, double rate, int* teardowns, FakeTap** slot)
      : setup(std::move(setup)), rate_(rate), teardowns(teardowns), slot(slot) {}
  ~FakeTap() override {
    ++*teardowns;
    if (*slot == this) *slot = nullptr;
  }
  const std::shared_ptr<AudioFeed>& feed() const override { return setup.feed; }
  double rate() const override { return rate_; }
  uint32_t channels() const override { return 1; }
  std::expected<SystemAudioFormat, std::string> format() override { return SystemAudioFormat{*current_rate, 1}; }
  bool output_moved() override { return *current_output != output; }
  SystemAudioSetup setup;
  double rate_;
  double* current_rate = nullptr;
  int output = 0;  // the default output when it started
  int* current_output = nullptr;
  int* teardowns;
  FakeTap** slot;
};

struct FakeSystemAudio final : SystemAudioHost {
  bool supported() override { return true; }
  Result<std::unique_ptr<SystemAudioCapture>> start_capture(
      const SystemAudioRequest& request, SystemAudioSetupFactory setup) override {
    attempts.push_back(request.quiet_retry);
    if (!failures.empty()) {
      std::string error = failures.front();
      failures.erase(failures.begin());
      return std::unexpected(error);
    }
    auto made = setup(SystemAudioFormat{rate, 1}, request);
    if (!made) return std::unexpected(made.error());
    auto tap = std::make_unique<FakeTap>(std::move(*made), rate, &teardowns, &current);
    tap->current_rate = &rate;
    tap->output = output;
    tap->current_output = &output;
    started_rates.push_back(rate);
    started_outputs.push_back(output);
    current = tap.get();
    return tap;
  }
  double rate = 48000;
  int output = 0;  // the system's default output; a test changes it
  std::vector<std::string> failures;  // the next attempts fail with these texts
  std::vector<bool> attempts;         // the quiet-retry flag of each attempt
  std::vector<double> started_rates;  // the rate of each capture that started
  std::vector<int> started_outputs;   // the output each capture recorded
  FakeTap* current = nullptr;         // the capture not yet torn down, if any
  int teardowns = 0;
};

inline std::shared_ptr<RecordingSession> make_session(std::shared_ptr<fakes::EventLog> events, Instant origin,
                                                      bool capture_system = false) {
  RecordingSession::Init init;
  init.app = events->sink();
  init.meeting_id = "0f8b1a8e-1111-4222-8333-944455556666";
  init.clock_origin = origin;
  init.system_audio = capture_system ? "starting" : "off";
  auto session = std::make_shared<RecordingSession>(std::move(init));
  session->started = true;
  return session;
}

}  // namespace tovarin::test
