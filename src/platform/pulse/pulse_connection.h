// One connection to the PulseAudio server (PipeWire answers through
// pipewire-pulse) on its own threaded main loop.
//
// Every call here takes the loop's lock itself; callbacks that PulseAudio
// runs on the loop's thread must not call back into this class.
#pragma once

#include <pulse/pulseaudio.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace tovarin {

struct PulseServerInfo {
  std::string default_source;
  std::string default_sink;
};

struct PulseSourceInfo {
  std::string name;
  std::string description;
  pa_sample_spec spec{};
  bool is_monitor = false;
};

struct PulseSinkInfo {
  uint32_t index = PA_INVALID_INDEX;
  std::string monitor_source;
  pa_sample_spec spec{};
};

class PulseConnection {
 public:
  // Connects (without spawning a server) and waits for the context to be ready.
  static std::expected<std::shared_ptr<PulseConnection>, std::string> connect(const std::string& client_name);
  ~PulseConnection();
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  bool healthy();
  // Counts the server's events on its defaults and its sinks (a new default
  // output, a sink added, changed or removed) since the connection was made:
  // a capture that records an output compares it to notice that it may have
  // to move. Read from any thread.
  uint64_t output_changes() const { return output_changes_.load(std::memory_order_acquire); }
  std::expected<PulseServerInfo, std::string> server_info();
  std::expected<PulseSourceInfo, std::string> source_info(const std::string& name);
  std::expected<PulseSinkInfo, std::string> sink_info(const std::string& name);
  std::expected<PulseSinkInfo, std::string> sink_info(uint32_t index);

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }
  // The server's text for the context's last error.
  std::string last_error();
  // Waits (with the loop locked) until the operation is done, then unrefs it.
  void wait(pa_operation* operation);

 private:
  PulseConnection() = default;
  static void on_event(pa_context*, pa_subscription_event_type_t, uint32_t, void* self);
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  std::atomic<uint64_t> output_changes_{0};
};

// Takes the loop's lock for a scope.
class PulseLock {
 public:
  explicit PulseLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~PulseLock() { pa_threaded_mainloop_unlock(loop_); }
  PulseLock(const PulseLock&) = delete;
  PulseLock& operator=(const PulseLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

}  // namespace tovarin
