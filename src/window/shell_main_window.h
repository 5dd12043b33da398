// MainWindow over the desktop shell: the window `main` and the shell's
// monitors and events.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "platform/shell.h"
#include "window/main_window.h"
#include "window/orb_panel.h"

namespace tovarin::window {

// X11 window managers apply a size or position some time after it was asked
// for, and a configure notice of an earlier frame still in flight can make the
// toolkit settle on its old size (bounded by the panel's new minimum) instead
// of the one asked for. So for a short while after the program sets the
// frame, this adapter answers the frame it asked for, and re-asks for the
// size when the window reports another one.
class ShellMainWindow : public MainWindow {
 public:
  ShellMainWindow(platform::Shell& shell, platform::Window& window) : shell_(shell), window_(window) {}

  std::optional<PhysicalPosition> outer_position() override;
  std::optional<PhysicalSize> outer_size() override;
  std::optional<double> scale_factor() override;
  std::optional<Monitor> current_monitor() override;
  std::optional<Monitor> primary_monitor() override;
  std::optional<std::vector<Monitor>> available_monitors() override;
  WindowStatus set_size(LogicalSize size) override;
  WindowStatus set_position(LogicalPosition pos) override;
  WindowStatus set_position_px(int64_t x, int64_t y) override;
  WindowStatus set_min_size(std::optional<LogicalSize> size) override;
  WindowStatus set_max_size(std::optional<LogicalSize> size) override;
  // On the main thread; from another thread the change is posted there and
  // its failure logged.
  WindowStatus set_resizable(bool on) override;
  WindowStatus show() override;
  WindowStatus set_focus() override;
  void resign_focus() override;
  WindowStatus emit(std::string_view event, const Record& payload) override;
  void post_to_main(std::function<void()> task) override;

  // Called with every window event before the orb/panel logic sees it;
  // false for a size report that contradicts the size just asked for (it is
  // asked for again, and the report is not the user's doing).
  bool note_reported_frame(const platform::WindowEvent& event);

 private:
  using Instant = std::chrono::steady_clock::time_point;
  struct PendingSize {
    LogicalSize size;  // points
    Instant at;
    int retries = 0;
  };
  struct PendingPosition {
    PhysicalPosition pos;
    Instant at;
  };
  bool fresh(Instant at) const;
  double scale_or_one();

  std::optional<PendingSize> pending_size_;
  std::optional<PendingPosition> pending_position_;
  platform::Shell& shell_;
  platform::Window& window_;
};

// The Moved and Resized arms of the main window's event handler; other
// events are left to their owners. True when the event was one of the two.
bool handle_geometry_event(OrbPanel& panel, const platform::WindowEvent& event);

}  // namespace tovarin::window
