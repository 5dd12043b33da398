// A window `main` on fake monitors: frame calls change the frame the way a
// window manager would, and every call is recorded.
#pragma once

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "window/main_window.h"

namespace tovarin::window::test {

// A zero ww means no work area was given: the whole monitor is used and wx, wy and wh are ignored.
// monitor(0, 0, 1440, 900) thus has a 1440 × 900 work area at (0, 0). Values are pixels; scale is
// stored, not applied.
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

class FakeMainWindow : public MainWindow {
 public:
  // Frame in pixels.
  PhysicalPosition pos{0, 0};
  PhysicalSize size{64, 64};
  double scale = 1.0;
  // Affects scale_factor() alone; set_size, set_position and frame() go on using scale.
  bool scale_known = true;
  std::vector<Monitor> monitors;
  std::optional<Monitor> current;  // defaults to the monitor holding the window's top-left
  bool resizable = false;
  std::optional<LogicalSize> min_size, max_size;
  std::string fail_size;  // when set, set_size fails with this text
  std::vector<std::pair<std::string, Record>> events;
  std::vector<std::string> calls;

  std::optional<PhysicalPosition> outer_position() override { return pos; }
  std::optional<PhysicalSize> outer_size() override { return size; }
  std::optional<double> scale_factor() override { return scale_known ? std::optional(scale) : std::nullopt; }
  // The right and bottom limits are exclusive, so x = 1440 belongs to the monitor that starts
  // there. The 64-bit cast keeps a negative origin signed: added to a uint32_t width, -1920 would
  // wrap to a huge value. On overlap the first in the list wins; off every monitor the answer is
  // empty.
  std::optional<Monitor> current_monitor() override {
    if (current) return current;
    for (const auto& m : monitors)
      if (pos.x >= m.position.x && pos.x < m.position.x + static_cast<int64_t>(m.size.width) &&
          pos.y >= m.position.y && pos.y < m.position.y + static_cast<int64_t>(m.size.height))
        return m;
    return std::nullopt;
  }
  std::optional<Monitor> primary_monitor() override {
    return monitors.empty() ? std::nullopt : std::optional(monitors.front());
  }
  // An empty list is still an answer here, not nullopt.
  std::optional<std::vector<Monitor>> available_monitors() override { return monitors; }

  WindowStatus set_size(LogicalSize s) override {
    calls.push_back("size");
    // The call is already recorded at this point, but the frame stays as it was.
    if (!fail_size.empty()) return std::unexpected(fail_size);
    // Points become whole pixels, halves away from zero: 64 points at scale 1.25 give 80 px. The
    // stored min_size and max_size do not limit the result.
    size = {static_cast<uint32_t>(std::lround(s.width * scale)), static_cast<uint32_t>(std::lround(s.height * scale))};
    return {};
  }
  WindowStatus set_position(LogicalPosition p) override {
    calls.push_back("position");
    pos = {static_cast<int32_t>(std::lround(p.x * scale)), static_cast<int32_t>(std::lround(p.y * scale))};
    return {};
  }
  WindowStatus set_position_px(int64_t x, int64_t y) override {
    calls.push_back("position_px");
    pos = {static_cast<int32_t>(x), static_cast<int32_t>(y)};
    return {};
  }
  WindowStatus set_min_size(std::optional<LogicalSize> s) override {
    min_size = s;
    return {};
  }
  WindowStatus set_max_size(std::optional<LogicalSize> s) override {
    max_size = s;
    return {};
  }
  WindowStatus set_resizable(bool on) override {
    resizable = on;
    return {};
  }
  WindowStatus show() override {
    calls.push_back("show");
    return {};
  }
  WindowStatus set_focus() override {
    calls.push_back("focus");
    return {};
  }
  void resign_focus() override { calls.push_back("resign"); }
  WindowStatus emit(std::string_view event, const Record& payload) override {
    // The name is copied because a string_view need not outlive the call.
    events.emplace_back(std::string(event), payload);
    return {};
  }
  // Runs the task before returning, so tests need no event loop, but a lock held by the caller is
  // still held inside the task.
  void post_to_main(std::function<void()> task) override { task(); }

  // Logical frame as the page would see it.
  Rect frame() const { return {pos.x / scale, pos.y / scale, size.width / scale, size.height / scale}; }
};

}  // namespace tovarin::window::test
