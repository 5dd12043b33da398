// What the orb and panel logic asks of the window `main` and of the desktop.
//
// The GTK backend implements it over the real window; tests use a fake that
// records calls. Thread affinity: every call except `post_to_main` is made on
// the main thread.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "window/geometry.h"

namespace tovarin::window {

using WindowStatus = std::expected<void, std::string>;

class MainWindow {
 public:
  virtual ~MainWindow() = default;

  // Outer frame in pixels and the window's scale factor; nullopt when the
  // backend cannot read them.
  virtual std::optional<PhysicalPosition> outer_position() = 0;
  virtual std::optional<PhysicalSize> outer_size() = 0;
  virtual std::optional<double> scale_factor() = 0;

  virtual std::optional<Monitor> current_monitor() = 0;
  virtual std::optional<Monitor> primary_monitor() = 0;
  virtual std::optional<std::vector<Monitor>> available_monitors() = 0;

  // Sizes and positions in points, except set_position_px.
  virtual WindowStatus set_size(LogicalSize size) = 0;
  virtual WindowStatus set_position(LogicalPosition pos) = 0;
  virtual WindowStatus set_position_px(int64_t x, int64_t y) = 0;
  virtual WindowStatus set_min_size(std::optional<LogicalSize> size) = 0;
  virtual WindowStatus set_max_size(std::optional<LogicalSize> size) = 0;
  virtual WindowStatus set_resizable(bool on) = 0;
  virtual WindowStatus show() = 0;
  virtual WindowStatus set_focus() = 0;
  // Gives the keyboard back to the application the user was in.
  virtual void resign_focus() = 0;

  // Sends an event to every listener of the page.
  virtual WindowStatus emit(std::string_view event, const Record& payload) = 0;

  // Any thread. Runs `task` on the main thread; at once when called there.
  virtual void post_to_main(std::function<void()> task) = 0;
};

}  // namespace tovarin::window
