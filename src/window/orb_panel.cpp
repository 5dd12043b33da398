/*
 * Switches one window between a small orb and a full panel, docks the orb at screen edges and
 * records the panel's size. Expanding and collapsing update the shared state, note the place they
 * are about to give the window, and then make the window calls; the Moved and Resized events that
 * come back are checked against that note, so that the program's own changes are not taken for the
 * user's. The state lock is not held across window calls. Stored geometry is in points, while
 * events and outer frames are in pixels and are divided by the scale factor.
 */
#include "window/orb_panel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "util/log.h"

namespace tovarin::window {

namespace {
bool positive_finite(double v) { return std::isfinite(v) && v > 0; }

LogicalPosition default_orb_origin() { return {0, 0}; }

// Out-of-range values stop at the limit instead of wrapping: 3000000000 becomes 2147483647.
int32_t saturate_i32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// The window's scale factor, 1 when the window cannot tell.
double scale_or_one(const platform::Window& window) { return window.scale_factor().value_or(1.0); }

// A failed query and a window on no monitor both come out as nullopt.
std::optional<Monitor> current_monitor(const platform::Window& window) {
  return window.current_monitor().value_or(std::nullopt);
}
}  // namespace

Record orb_state_record(bool docked, uint8_t edge) {
  Record r = Record::object();
  // The edge is null for an undocked orb, and also when edge_text has no text for the value.
  const auto text = docked ? edge_text(edge) : std::nullopt;
  r["edge"] = text ? Record(std::string(*text)) : Record(nullptr);
  return r;
}

Record panel_frame_record(const Rect& f) {
  Record r = Record::object();
  r["h"] = number_or_null<Record>(f.height);
  r["w"] = number_or_null<Record>(f.width);
  r["x"] = number_or_null<Record>(f.x);
  r["y"] = number_or_null<Record>(f.y);
  return r;
}

// Converts pixels to points: 300 px at scale 2 is 150. An unreadable scale counts as 1 here,
// whereas window_logical_frame returns nothing for it.
std::optional<LogicalPosition> window_logical_position(const platform::Window& window) {
  const auto pos = window.outer_position();
  if (!pos) return std::nullopt;
  const double s = scale_or_one(window);
  return LogicalPosition{pos->x / s, pos->y / s};
}

std::optional<Rect> window_logical_frame(const platform::Window& window) {
  const auto pos = window.outer_position();
  const auto size = window.outer_size();
  const auto scale = window.scale_factor();
  if (!pos || !size || !scale || !positive_finite(*scale)) return std::nullopt;
  const double s = *scale;
  return Rect{pos->x / s, pos->y / s, size->width / s, size->height / s};
}

std::optional<Monitor> monitor_containing_point(const platform::Shell& shell, LogicalPosition p) {
  const auto monitors = shell.available_monitors();
  if (!monitors) return std::nullopt;
  for (const auto& m : *monitors)
    if (rect_contains(monitor_logical_frame(m), p.x, p.y)) return m;
  return std::nullopt;
}

std::optional<Rect> screen_frame_containing_point(const platform::Shell& shell, LogicalPosition p) {
  const auto m = monitor_containing_point(shell, p);
  if (!m) return std::nullopt;
  return monitor_logical_frame(*m);
}

// Shows the window and sends the page a request; `expanded` is not touched here. Both arguments
// are captured by reference and must still exist when the task runs.
void expand_main_window(platform::Shell& shell, platform::Window& window) {
  shell.run_on_main_thread([&shell, &window] {
    (void)window.show();
    (void)window.set_focus();
    shell.emit("expand-request", Record(nullptr));
  });
}

Record OrbPanel::orb_state() {
  const auto s = state_.orb_panel_state.copy();
  return orb_state_record(s.docked, s.edge);
}

Record OrbPanel::panel_frame() {
  if (!state_.orb_panel_state.copy().expanded) return Record(nullptr);
  const auto frame = window_logical_frame(window_);
  return frame ? panel_frame_record(*frame) : Record(nullptr);
}

platform::Status OrbPanel::set_collapsed(bool collapsed) { return collapsed ? collapse() : expand(); }

void OrbPanel::release_focus() { (void)window_.release_focus(); }

void OrbPanel::set_panel_resizable(bool on) {
  // A failure is logged and dropped, so that expand() and collapse() carry on.
  if (auto r = window_.set_resizable(on); !r) log_line("panel resizable: " + r.error());
}

void OrbPanel::emit_orb_docked(bool docked, uint8_t edge) { shell_.emit("orb-docked", orb_state_record(docked, edge)); }

std::optional<Monitor> OrbPanel::current_or_primary_monitor() const {
  if (auto m = current_monitor(window_)) return m;
  return shell_.primary_monitor().value_or(std::nullopt);
}

platform::Status OrbPanel::expand() {
  // Read before locking: no window call is made with the state held.
  const auto current = window_logical_position(window_);
  std::optional<LogicalPosition> orb;
  {
    auto s = state_.orb_panel_state.lock();
    // Recorded only when coming from the orb. On a repeated expand the window is already the
    // panel, and its corner would replace the orb's place.
    if (!s->expanded && current) s->orb_pos = current;
    s->expanded = true;
    orb = s->orb_pos;
  }
  state_.last_expand_at.store(state_.now());
  if (orb) state_.orb_dirty.store(true);

  const PanelSize stored = state_.panel_size.copy().value_or(PanelSize{kDefaultPanelWidth, kDefaultPanelHeight});
  const LogicalPosition o = orb.value_or(default_orb_origin());

  // Probes a point 32 points in from the orb's corner, so a corner slightly off the screen still
  // finds its monitor: an orb at (-10, 100) is looked up at (22, 132).
  auto monitor = monitor_containing_point(shell_, {o.x + 32, o.y + 32});
  if (!monitor) monitor = current_or_primary_monitor();

  // With no monitor there is no work area to fit into, so the stored size is used as it is and the
  // window is not moved.
  if (!monitor) {
    if (auto r = window_.set_size({stored.width, stored.height}); !r) return r;
    (void)window_.set_min_size(LogicalSize{kMinPanelWidth, kMinPanelHeight});
    (void)window_.set_max_size(std::nullopt);
    set_panel_resizable(true);
    return {};
  }

  const PanelPlacement p = place_panel(o, {stored.width, stored.height}, work_area_points(*monitor));
  {
    // Noted before the window calls, so that the Moved event they cause finds it. on_moved()
    // clears `placed_at`, while `last_placed_at` stays for on_resized().
    auto s = state_.orb_panel_state.lock();
    s->placed_x = static_cast<double>(p.left);
    s->placed_y = static_cast<double>(p.top);
    s->placed_at = state_.now();
    s->last_placed_at = s->placed_at;
  }
  if (auto r = window_.set_size({p.width, p.height}); !r) return r;
  (void)window_.set_position({static_cast<double>(p.left), static_cast<double>(p.top)});
  (void)window_.set_min_size(p.min_size);
  (void)window_.set_max_size(p.max_size);
  set_panel_resizable(true);
  return {};
}

// Returns to the remembered place if a screen still contains it, and keeps the docking. Otherwise
// the window's present position is clamped into a monitor's work area and the orb is undocked;
// with no monitor either, the window stays where it is.
platform::Status OrbPanel::collapse() {
  std::optional<LogicalPosition> orb;
  {
    auto s = state_.orb_panel_state.lock();
    s->expanded = false;
    orb = s->orb_pos;
  }
  state_.last_expand_at.store(std::nullopt);

  std::optional<LogicalPosition> target;
  if (orb && screen_frame_containing_point(shell_, {orb->x + 32, orb->y + 32})) {
    // The remembered place is still on a screen: go back there, docked or not.
    target = orb;
    auto s = state_.orb_panel_state.lock();
    s->placed_x = orb->x;
    s->placed_y = orb->y;
    s->placed_at = state_.now();
    s->last_placed_at = s->placed_at;
  } else {
    const LogicalPosition p = window_logical_position(window_).value_or(default_orb_origin());
    const auto monitor = current_or_primary_monitor();
    if (!monitor) {
      if (orb) state_.orb_dirty.store(true);
    } else {
      const LogicalPosition t = clamp_orb_into(p, work_area_points(*monitor));
      {
        auto s = state_.orb_panel_state.lock();
        s->orb_pos = t;
        s->docked = false;
      }
      // Only a new or changed place needs saving.
      if (!orb || orb->x != t.x || orb->y != t.y) state_.orb_dirty.store(true);
      {
        auto s = state_.orb_panel_state.lock();
        s->placed_x = t.x;
        s->placed_y = t.y;
        s->placed_at = state_.now();
        s->last_placed_at = s->placed_at;
      }
      target = t;
    }
  }

  (void)window_.set_min_size(std::nullopt);
  (void)window_.set_max_size(std::nullopt);
  // The size limits are lifted before the shrink, because the panel's minimum could otherwise keep
  // the window larger than the orb.
  set_panel_resizable(false);
  if (auto r = window_.set_size({kOrbSize, kOrbSize}); !r) return r;
  if (target) (void)window_.set_position(*target);

  // Read afresh, so that the page hears of the undocking done above when the orb had to be
  // clamped.
  const auto s = state_.orb_panel_state.copy();
  emit_orb_docked(s.docked, s.edge);
  (void)window_.release_focus();
  return {};
}

platform::Status OrbPanel::resize_panel(double x, double y, double w, double h, std::string_view direction) {
  // A request that arrives after the collapse is dropped without an error; applying it would give
  // the orb the panel's size.
  if (!state_.orb_panel_state.copy().expanded) return {};
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) || !std::isfinite(h) || w <= 0 || h <= 0)
    return std::unexpected(std::string("bad frame"));
  const auto edges = parse_resize_direction(direction);
  if (!edges) return std::unexpected(std::string("bad direction"));

  std::optional<Monitor> monitor;
  // The panel's centre picks the monitor: with x 1800 and width 400 the centre is at 2000, beyond
  // a first monitor 1920 points wide, so the neighbour's work area applies.
  if (const auto frame = window_logical_frame(window_))
    monitor = monitor_containing_point(shell_, {frame->x + frame->width / 2, frame->y + frame->height / 2});
  if (!monitor) monitor = current_monitor(window_);
  if (!monitor) return std::unexpected(std::string("no screen"));

  const Rect r = resize_within(x, y, w, h, *edges, work_area_points(*monitor));
  // No placement is noted for this resize, so on_resized() can store the resulting size as the
  // user's choice.
  if (auto st = window_.set_size({r.width, r.height}); !st) return st;
  if (auto st = window_.set_position({r.x, r.y}); !st) return st;
  return {};
}

void OrbPanel::on_moved(PhysicalPosition pos) {
  // Swallows the one event caused by the snap at the end of this method; the exchange clears the
  // flag at the same time.
  if (suppress_next_move_.exchange(false)) return;
  const double s = scale_or_one(window_);
  {
    auto st = state_.orb_panel_state.lock();
    // While a placement is noted, a move that lands on it is our own and uses the note up. Any
    // other move within kOwnMoveWindow is taken for a step on the way and ignored; after that the
    // note has expired and the move is the user's.
    if (st->placed_at) {
      if (std::abs(pos.x / s - st->placed_x) <= kOwnMoveTolerance &&
          std::abs(pos.y / s - st->placed_y) <= kOwnMoveTolerance) {
        st->placed_at.reset();
        return;
      }
      if (within(state_.now(), *st->placed_at, kOwnMoveWindow)) return;
      st->placed_at.reset();
    }
  }

  // The measured width, not `expanded`, decides whether this is the orb. If the size cannot be
  // read, the move is dropped.
  const auto size = window_.outer_size();
  if (!size) return;
  // The panel's moves are not the orb's and are not remembered.
  if (static_cast<int64_t>(size->width) > orb_width_tolerance_px(s)) return;
  const auto monitor = current_monitor(window_);
  if (!monitor) return;

  const DockSnap snap = snap_orb_to_edges(pos, size->width, monitor->position, monitor->size.width, s);
  const auto edge = static_cast<uint8_t>(snap.edge);
  bool changed = false;
  {
    auto st = state_.orb_panel_state.lock();
    // The edge counts only while docked: an orb that stays undocked sends no event, even if the
    // snap names another edge.
    changed = st->docked != snap.docked || (snap.docked && st->edge != edge);
    st->docked = snap.docked;
    st->edge = edge;
    // The snapped place is remembered, not the reported one, and in points: x 1840 at scale 2 is
    // stored as 920.
    st->orb_pos = LogicalPosition{static_cast<double>(snap.x) / s, static_cast<double>(snap.y) / s};
  }
  state_.orb_dirty.store(true);
  if (changed) emit_orb_docked(snap.docked, edge);
  if (snap.x != pos.x || snap.y != pos.y) {
    // Set before the call, so that the Moved event it causses finds the flag. This happens only
    // when the snap changes the position; otherwise no event would follow and the flag would
    // swallow the user's next move.
    suppress_next_move_.store(true);
    (void)window_.set_position_px({saturate_i32(snap.x), saturate_i32(snap.y)});
  }
}

void OrbPanel::on_resized(PhysicalSize size) {
  const double s = scale_or_one(window_);
  if (!positive_finite(s)) return;
  bool stored = false;
  {
    // Both locks are held together, orb state first. Code that takes both must keep this order, or
    // two threads could block each other.
    auto st = state_.orb_panel_state.lock();
    auto ps = state_.panel_size.lock();
    if (!st->expanded) return;
    const double w = size.width / s, h = size.height / s;
    // The window manager may report our own resize after our own move, which
    // has cleared placed_at by then; the placement's time still rules.
    if (st->last_placed_at && within(state_.now(), *st->last_placed_at, kOwnMoveWindow)) return;
    if (!positive_finite(w) || !positive_finite(h)) return;
    const double w2 = round_half_away(clamp_low_wins(w, kMinPanelWidth, kMaxPanelSide));
    const double h2 = round_half_away(clamp_low_wins(h, kMinPanelHeight, kMaxPanelSide));
    // Without a stored size the defaults are the yardstick, so a resize to the default size stores
    // nothing. Against 420 by 600, a report of 421 by 600 differs by a full point and is stored.
    const PanelSize old = ps->value_or(PanelSize{kDefaultPanelWidth, kDefaultPanelHeight});
    if (std::abs(w2 - old.width) < 1.0 && std::abs(h2 - old.height) < 1.0) return;
    *ps = PanelSize{w2, h2};
    stored = true;
  }
  if (stored) state_.panel_dirty.store(true);
}

// True means that the event was a move or a resize, even when the panel chose to ignore it.
bool handle_geometry_event(OrbPanel& panel, const platform::WindowEvent& event) {
  switch (event.kind) {
    case platform::WindowEventKind::Moved:
      panel.on_moved(event.position);
      return true;
    case platform::WindowEventKind::Resized:
      panel.on_resized(event.size);
      return true;
    default:
      return false;
  }
}

}  // namespace tovarin::window
