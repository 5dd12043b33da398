#include <algorithm>
#include <cstdint>
#include "window/shell_main_window.h"

#include "util/log.h"

namespace tovarin::window {

namespace {
MonitorInfo from_platform(const platform::Monitor& m) {
  return {m.name,
          {m.size.width, m.size.height},
          {m.position.x, m.position.y},
          {m.work_position.x, m.work_position.y},
          {m.work_size.width, m.work_size.height},
          m.scale_factor};
}

std::optional<platform::LogicalSize> to_platform(std::optional<Size> s) {
  if (!s) return std::nullopt;
  return platform::LogicalSize{s->width, s->height};
}

int32_t saturate(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Clears the resizable bit and the bits a borderless panel never carries.
constexpr uint64_t kNotResizableMask = 0xF1D7;
}  // namespace

std::optional<PixelPoint> ShellMainWindow::outer_position() {
  const auto p = window_.outer_position();
  if (!p) return std::nullopt;
  return PixelPoint{p->x, p->y};
}

std::optional<PixelSize> ShellMainWindow::outer_size() {
  const auto s = window_.outer_size();
  if (!s) return std::nullopt;
  return PixelSize{s->width, s->height};
}

std::optional<double> ShellMainWindow::scale_factor() {
  const auto s = window_.scale_factor();
  if (!s) return std::nullopt;
  return *s;
}

std::optional<MonitorInfo> ShellMainWindow::current_monitor() {
  const auto m = window_.current_monitor();
  if (!m || !*m) return std::nullopt;
  return from_platform(**m);
}

std::optional<MonitorInfo> ShellMainWindow::primary_monitor() {
  const auto m = shell_.primary_monitor();
  if (!m || !*m) return std::nullopt;
  return from_platform(**m);
}

std::optional<std::vector<MonitorInfo>> ShellMainWindow::available_monitors() {
  const auto list = shell_.available_monitors();
  if (!list) return std::nullopt;
  std::vector<MonitorInfo> out;
  out.reserve(list->size());
  for (const auto& m : *list) out.push_back(from_platform(m));
  return out;
}

WindowStatus ShellMainWindow::set_size(Size s) { return window_.set_size({s.width, s.height}); }

WindowStatus ShellMainWindow::set_position(Point p) { return window_.set_position({p.x, p.y}); }

WindowStatus ShellMainWindow::set_position_px(int64_t x, int64_t y) {
  return window_.set_position_px({saturate(x), saturate(y)});
}

WindowStatus ShellMainWindow::set_min_size(std::optional<Size> s) { return window_.set_min_size(to_platform(s)); }

WindowStatus ShellMainWindow::set_max_size(std::optional<Size> s) { return window_.set_max_size(to_platform(s)); }

WindowStatus ShellMainWindow::set_resizable(bool on) {
  (void)window_.set_resizable(on);
  WindowStatus result;
  // Runs at once on the main thread, where every caller is.
  shell_.run_on_main_thread([this, on, &result] {
    const auto panel = panel_ ? panel_() : nullptr;
    if (!panel) return;
    const uint64_t mask = panel->style_mask();
    if (((mask & platform::kStyleResizable) != 0) == on) return;
    const uint64_t next = on ? (mask | platform::kStyleResizable) : (mask & kNotResizableMask);
    if (auto r = panel->panel_set_style_mask(next); !r) result = std::unexpected(r.error().debug_text());
  });
  return result;
}

WindowStatus ShellMainWindow::show() { return window_.show(); }

WindowStatus ShellMainWindow::set_focus() { return window_.set_focus(); }

void ShellMainWindow::resign_focus() {
  if (const auto panel = panel_ ? panel_() : nullptr) panel->panel_resign_key_window();
}

bool ShellMainWindow::is_active() { return shell_.is_active(); }

WindowStatus ShellMainWindow::emit(std::string_view event, const Record& payload) {
  shell_.emit(event, payload);
  return {};
}

void ShellMainWindow::post_to_main(std::function<void()> task) { shell_.run_on_main_thread(std::move(task)); }

bool ShellMainWindow::on_main_thread() { return shell_.on_main_thread(); }

bool handle_geometry_event(OrbPanel& panel, const platform::WindowEvent& event) {
  switch (event.kind) {
    case platform::WindowEventKind::Moved:
      panel.on_moved({event.position.x, event.position.y});
      return true;
    case platform::WindowEventKind::Resized:
      panel.on_resized({event.size.width, event.size.height});
      return true;
    default:
      return false;
  }
}

}  // namespace tovarin::window
