/*
 * Answers questions about the window's frame and passes changes on to the platform window,
 * remembering the last accepted size and position until the window's own reports arrive. set_size
 * and the two position setters record the pending values, outer_size and outer_position prefer
 * them while they are fresh, and note_reported_frame drops them or asks for the size again. Events
 * must therefore pass note_reported_frame before handle_geometry_event hands them to the panel.
 * The pending values have no lock, so the calls that touch them belong on one thread.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include "window/shell_main_window.h"

#include "util/log.h"

namespace tovarin::window {

namespace {
// Out-of-range values stop at the limit instead of wrapping in the cast: 3000000000 becomes
// 2147483647.
int32_t saturate(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// How long the frame asked for stands in for the window's own report.
constexpr std::chrono::milliseconds kPendingFrame{1500};
constexpr int kSizeRetries = 3;

// Rounds half away from zero and turns a negative size into 0: 333 points at scale 1.5 is 499.5,
// so 500 pixels.
uint32_t to_px(double points, double scale) {
  return static_cast<uint32_t>(std::clamp(std::lround(points * scale), 0L, static_cast<long>(UINT32_MAX)));
}
}  // namespace

bool ShellMainWindow::fresh(Instant at) const { return std::chrono::steady_clock::now() - at < kPendingFrame; }

double ShellMainWindow::scale_or_one() {
  const auto s = window_.scale_factor();
  return s && *s > 0 ? *s : 1.0;
}

std::optional<PhysicalPosition> ShellMainWindow::outer_position() {
  if (pending_position_ && fresh(pending_position_->at)) return pending_position_->pos;
  const auto p = window_.outer_position();
  if (!p) return std::nullopt;
  return PhysicalPosition{p->x, p->y};
}

std::optional<PhysicalSize> ShellMainWindow::outer_size() {
  if (pending_size_ && fresh(pending_size_->at)) {
    // The pending size is kept in points and converted at each call, so it follows a change of
    // scale; the pending position is already in pixels.
    const double s = scale_or_one();
    return PhysicalSize{to_px(pending_size_->size.width, s), to_px(pending_size_->size.height, s)};
  }
  const auto s = window_.outer_size();
  if (!s) return std::nullopt;
  return PhysicalSize{s->width, s->height};
}

std::optional<double> ShellMainWindow::scale_factor() {
  const auto s = window_.scale_factor();
  if (!s) return std::nullopt;
  return *s;
}

std::optional<Monitor> ShellMainWindow::current_monitor() {
  const auto m = window_.current_monitor();
  // Two layers can be empty: the query may fail, or succeed and find no monitor. Both give
  // nullopt.
  if (!m || !*m) return std::nullopt;
  return **m;
}

std::optional<Monitor> ShellMainWindow::primary_monitor() {
  const auto m = shell_.primary_monitor();
  if (!m || !*m) return std::nullopt;
  return **m;
}

std::optional<std::vector<Monitor>> ShellMainWindow::available_monitors() {
  const auto list = shell_.available_monitors();
  if (!list) return std::nullopt;
  std::vector<Monitor> out;
  out.reserve(list->size());
  for (const auto& m : *list) out.push_back(m);
  return out;
}

WindowStatus ShellMainWindow::set_size(LogicalSize s) {
  auto done = window_.set_size({s.width, s.height});
  // A refused request leaves the earlier pending size in place; an accepted one starts a new
  // period with all its retries.
  if (done) pending_size_ = PendingSize{s, std::chrono::steady_clock::now(), 0};
  return done;
}

WindowStatus ShellMainWindow::set_position(LogicalPosition p) {
  auto done = window_.set_position({p.x, p.y});
  if (done) {
    const double s = scale_or_one();
    pending_position_ = PendingPosition{{saturate(std::llround(p.x * s)), saturate(std::llround(p.y * s))},
                                        std::chrono::steady_clock::now()};
  }
  return done;
}

WindowStatus ShellMainWindow::set_position_px(int64_t x, int64_t y) {
  const PhysicalPosition p{saturate(x), saturate(y)};
  auto done = window_.set_position_px({p.x, p.y});
  if (done) pending_position_ = PendingPosition{p, std::chrono::steady_clock::now()};
  return done;
}

bool ShellMainWindow::note_reported_frame(const platform::WindowEvent& event) {
  if (event.kind == platform::WindowEventKind::Moved && pending_position_) {
    // Any report of the window's place ends the stand-in: either it is the
    // place asked for, or the window manager put the window elsewhere.
    pending_position_.reset();
    return true;
  }
  if (event.kind != platform::WindowEventKind::Resized || !pending_size_) return true;
  const double s = scale_or_one();
  // Compared in points with a tolerance of one, to absorb pixel rounding: 400 points at scale 1.5
  // are 600 pixels, and a report of 601 gives about 400.67, a match.
  const bool matches = std::abs(event.size.width / s - pending_size_->size.width) < 1.0 &&
                       std::abs(event.size.height / s - pending_size_->size.height) < 1.0;
  if (matches || !fresh(pending_size_->at) || pending_size_->retries >= kSizeRetries) {
    pending_size_.reset();
    return true;
  }
  // The start time is not renewed, so asking again ends after three tries or 1500 ms, whichever
  // comes first; the next mismatch is then passed on as the window's real size.
  ++pending_size_->retries;
  (void)window_.set_size({pending_size_->size.width, pending_size_->size.height});
  return false;
}

WindowStatus ShellMainWindow::set_min_size(std::optional<LogicalSize> s) { return window_.set_min_size(s); }

WindowStatus ShellMainWindow::set_max_size(std::optional<LogicalSize> s) { return window_.set_max_size(s); }

WindowStatus ShellMainWindow::set_resizable(bool on) {
  if (shell_.on_main_thread()) return window_.set_resizable(on);
  // Captures the window and not this adapter, so the adapter need not outlive the posted task, but
  // the window must. The caller gets success before the change has run.
  shell_.run_on_main_thread([&window = window_, on] {
    if (auto r = window.set_resizable(on); !r) log_line("panel resizable: " + r.error());
  });
  return {};
}

WindowStatus ShellMainWindow::show() { return window_.show(); }

WindowStatus ShellMainWindow::set_focus() { return window_.set_focus(); }

void ShellMainWindow::resign_focus() { (void)window_.release_focus(); }

WindowStatus ShellMainWindow::emit(std::string_view event, const Record& payload) {
  shell_.emit(event, payload);
  return {};
}

void ShellMainWindow::post_to_main(std::function<void()> task) { shell_.run_on_main_thread(std::move(task)); }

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
