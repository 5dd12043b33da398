// MainWindow over the desktop shell: the window `main`, its floating panel
// (when the conversion succeeded) and the shell's monitors and events.
#pragma once

#include <functional>
#include <memory>

#include "platform/floating_panel.h"
#include "platform/shell.h"
#include "window/main_window.h"
#include "window/orb_panel.h"

namespace tovarin::window {

class ShellMainWindow : public MainWindow {
 public:
  // `panel` answers the converted panel of `main`, or nullptr.
  ShellMainWindow(platform::Shell& shell, platform::Window& window,
                  std::function<std::shared_ptr<platform::PanelHandle>()> panel)
      : shell_(shell), window_(window), panel_(std::move(panel)) {}

  std::optional<PixelPoint> outer_position() override;
  std::optional<PixelSize> outer_size() override;
  std::optional<double> scale_factor() override;
  std::optional<MonitorInfo> current_monitor() override;
  std::optional<MonitorInfo> primary_monitor() override;
  std::optional<std::vector<MonitorInfo>> available_monitors() override;
  WindowStatus set_size(Size size) override;
  WindowStatus set_position(Point pos) override;
  WindowStatus set_position_px(int64_t x, int64_t y) override;
  WindowStatus set_min_size(std::optional<Size> size) override;
  WindowStatus set_max_size(std::optional<Size> size) override;
  // The window's own flag (failures ignored), then the panel's resizable
  // style bit on the main thread; the answer is the panel's failure.
  WindowStatus set_resizable(bool on) override;
  WindowStatus show() override;
  WindowStatus set_focus() override;
  void resign_focus() override;
  bool is_active() override;
  WindowStatus emit(std::string_view event, const Record& payload) override;
  void post_to_main(std::function<void()> task) override;
  bool on_main_thread() override;

 private:
  platform::Shell& shell_;
  platform::Window& window_;
  std::function<std::shared_ptr<platform::PanelHandle>()> panel_;
};

// The Moved and Resized arms of the main window's event handler; other
// events are left to their owners. True when the event was one of the two.
bool handle_geometry_event(OrbPanel& panel, const platform::WindowEvent& event);

}  // namespace tovarin::window
