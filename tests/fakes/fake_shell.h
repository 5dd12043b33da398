// In-memory shell for tests of any area: windows that record every call,
// monitors the test sets, a main queue the test pumps, and a log of emitted
// events. Header-only so that any test suite can include it
// ("fakes/fake_shell.h") without linking another library.
//
// The thread that constructs the FakeShell counts as the main thread.
#pragma once

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/shell.h"

namespace tovarin::fakes {

using platform::LogicalPosition;
using platform::LogicalSize;
using platform::Monitor;
using platform::PanelHints;
using platform::PhysicalPosition;
using platform::PhysicalSize;
using platform::Result;
using platform::Status;

// A screen at (x, y) of w × h pixels; its work area is the whole screen
// unless one is given.
inline Monitor monitor(int32_t x, int32_t y, uint32_t w, uint32_t h, double scale = 1.0, int32_t wx = 0, int32_t wy = 0,
                       uint32_t ww = 0, uint32_t wh = 0) {
  Monitor m;
  m.name = "fake";
  m.position = {x, y};
  m.size = {w, h};
  m.work_position = ww ? PhysicalPosition{wx, wy} : PhysicalPosition{x, y};
  m.work_size = ww ? PhysicalSize{ww, wh} : PhysicalSize{w, h};
  m.scale_factor = scale;
  return m;
}

// Frame calls change the frame as the GTK backend does: sizes and places are
// whole points (rounded), a pixel count is points times the scale.
class FakeWindow : public platform::Window {
 public:
  // `screens`: the monitors the window finds itself on (the shell's).
  explicit FakeWindow(std::string label, const std::vector<Monitor>* screens = nullptr)
      : label_(std::move(label)), screens_(screens) {}

  // State the test may read or set.
  PhysicalPosition position;
  PhysicalSize size{64, 64};
  double scale = 1.0;
  // When set, the window's current monitor; else the screen that holds most
  // of the window, or none when the window is on no screen.
  std::optional<Monitor> monitor;
  bool visible = false;
  bool focused = false;
  bool resizable = false;
  std::optional<LogicalSize> min_size;
  std::optional<LogicalSize> max_size;
  PanelHints hints;
  // Every call, in order, as "name" or "name:argument".
  std::vector<std::string> calls;
  // When set, the call of that name fails with this text.
  std::map<std::string, std::string> failures;
  std::function<void(const platform::WindowEvent&)> handler;

  const std::string& label() const override { return label_; }
  Result<PhysicalPosition> outer_position() const override {
    if (auto f = failure("outer_position")) return std::unexpected(*f);
    return position;
  }
  Result<PhysicalSize> outer_size() const override {
    if (auto f = failure("outer_size")) return std::unexpected(*f);
    return size;
  }
  Result<double> scale_factor() const override {
    if (auto f = failure("scale_factor")) return std::unexpected(*f);
    return scale;
  }
  Result<std::optional<Monitor>> current_monitor() const override {
    if (auto f = failure("current_monitor")) return std::unexpected(*f);
    if (monitor || screens_ == nullptr) return monitor;
    std::optional<Monitor> best;
    int64_t best_area = 0;
    for (const auto& m : *screens_) {
      const int64_t area = overlap(position.x, size.width, m.position.x, m.size.width) *
                           overlap(position.y, size.height, m.position.y, m.size.height);
      if (area > best_area) {
        best_area = area;
        best = m;
      }
    }
    return best;
  }
  bool is_visible() const override { return visible; }

  Status set_size(LogicalSize s) override {
    return record("set_size:" + num(s.width) + "x" + num(s.height), "set_size", [&] {
      size = {static_cast<uint32_t>(points_to_px(s.width)), static_cast<uint32_t>(points_to_px(s.height))};
    });
  }
  Status set_position(LogicalPosition p) override {
    return record("set_position:" + num(p.x) + "," + num(p.y), "set_position", [&] {
      position = {points_to_px(p.x), points_to_px(p.y)};
    });
  }
  Status set_position_px(PhysicalPosition p) override {
    // Pixels become whole points by truncation, as GTK's integer division does.
    return record("set_position_px:" + std::to_string(p.x) + "," + std::to_string(p.y), "set_position_px",
                  [&] { position = {points_to_px(std::trunc(p.x / scale)), points_to_px(std::trunc(p.y / scale))}; });
  }
  Status set_min_size(std::optional<LogicalSize> s) override {
    return record("set_min_size", "set_min_size", [&] { min_size = s; });
  }
  Status set_max_size(std::optional<LogicalSize> s) override {
    return record("set_max_size", "set_max_size", [&] { max_size = s; });
  }
  Status set_resizable(bool on) override {
    return record(std::string("set_resizable:") + (on ? "true" : "false"), "set_resizable",
                  [&] { resizable = on; });
  }
  Status show() override {
    return record("show", "show", [&] { visible = true; });
  }
  Status hide() override {
    return record("hide", "hide", [&] { visible = false; });
  }
  Status set_focus() override {
    return record("set_focus", "set_focus", [&] { focused = true; });
  }
  Status release_focus() override {
    return record("release_focus", "release_focus", [&] { focused = false; });
  }
  PanelHints panel_hints() const override { return hints; }
  Status apply_panel_hints(const PanelHints& h) override {
    return record("apply_panel_hints", "apply_panel_hints", [&] { hints = h; });
  }
  void set_event_handler(std::function<void(const platform::WindowEvent&)> h) override {
    calls.push_back("set_event_handler");
    handler = std::move(h);
  }

  // Delivers an event as the backend would (call on the main thread).
  void deliver(const platform::WindowEvent& event) {
    if (handler) handler(event);
  }

  // The calls without their arguments.
  std::vector<std::string> call_names() const {
    std::vector<std::string> names;
    for (const auto& c : calls) names.push_back(c.substr(0, c.find(':')));
    return names;
  }

 private:
  int32_t points_to_px(double points) const { return static_cast<int32_t>(std::lround(std::round(points) * scale)); }
  static int64_t overlap(int64_t a, uint32_t a_len, int64_t b, uint32_t b_len) {
    return std::max<int64_t>(0, std::min(a + a_len, b + b_len) - std::max(a, b));
  }
  static std::string num(double v) {
    std::string s = std::to_string(v);
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
    return s;
  }
  std::optional<std::string> failure(const std::string& name) const {
    const auto found = failures.find(name);
    if (found == failures.end()) return std::nullopt;
    return found->second;
  }
  template <class F>
  Status record(std::string call, const std::string& name, F apply) {
    calls.push_back(std::move(call));
    if (auto f = failure(name)) return std::unexpected(*f);
    apply();
    return {};
  }

  std::string label_;
  const std::vector<Monitor>* screens_;
};

struct EmittedEvent {
  std::string name;
  Record payload;
};

class FakeShell : public platform::Shell {
 public:
  FakeShell() : main_thread_(std::this_thread::get_id()) {}

  std::map<std::string, std::unique_ptr<FakeWindow>, std::less<>> windows;
  std::vector<Monitor> monitors;
  std::optional<std::string> monitors_failure;
  bool active = false;

  FakeWindow& add_window(const std::string& label) {
    auto& slot = windows[label];
    slot = std::make_unique<FakeWindow>(label, &monitors);
    return *slot;
  }

  void run_on_main_thread(std::function<void()> task) override {
    if (on_main_thread()) {
      task();
      return;
    }
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    cv_.notify_all();
  }
  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }

  void emit(std::string_view event, const Record& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), payload});
    cv_.notify_all();
  }

  platform::Window* window(std::string_view label) override {
    const auto found = windows.find(label);
    return found == windows.end() ? nullptr : found->second.get();
  }
  bool is_active() const override { return active; }
  Result<std::vector<Monitor>> available_monitors() const override {
    if (monitors_failure) return std::unexpected(*monitors_failure);
    return monitors;
  }
  Result<std::optional<Monitor>> primary_monitor() const override {
    if (monitors_failure) return std::unexpected(*monitors_failure);
    if (monitors.empty()) return std::optional<Monitor>{};
    return std::optional<Monitor>{monitors.front()};
  }
  void request_exit(int code, std::string) override {
    std::lock_guard lock(mutex_);
    exit_requests_.push_back(code);
    cv_.notify_all();
  }

  // Runs every queued main-thread task (including ones they queue); returns
  // how many ran. Call on the main thread.
  size_t pump() {
    size_t ran = 0;
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return ran;
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      task();
      ++ran;
    }
  }

  // Pumps until `done` holds or the timeout passes; true when it held.
  bool pump_until(const std::function<bool()>& done,
                  std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      pump();
      if (done()) return true;
      std::unique_lock lock(mutex_);
      if (cv_.wait_until(lock, deadline, [&] { return !queue_.empty(); }) == false &&
          std::chrono::steady_clock::now() >= deadline) {
        lock.unlock();
        pump();
        return done();
      }
    }
  }

  std::vector<EmittedEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void clear_events() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }
  std::vector<int> exit_requests() const {
    std::lock_guard lock(mutex_);
    return exit_requests_;
  }

 private:
  std::thread::id main_thread_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<EmittedEvent> events_;
  std::vector<int> exit_requests_;
};

}  // namespace tovarin::fakes
