/*
 * Computes where the orb and the panel go: opening the panel beside the orb, docking the orb to a
 * screen edge, and limiting a resize drag. Monitor data is first turned into points, except for
 * docking, which works in pixels throughout. Each axis is solved separately by a shared helper for
 * placement and for resizing. Nothing here keeps state, so results depend on the arguments alone.
 */
#include "window/geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tovarin::window {

namespace {
constexpr double kI32Min = static_cast<double>(std::numeric_limits<int32_t>::min());
constexpr double kI32Max = static_cast<double>(std::numeric_limits<int32_t>::max());

// The range is tested before the cast because converting an out-of-range double or NaN to an
// integer is undefined behaviour.
int32_t saturate_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v <= kI32Min) return std::numeric_limits<int32_t>::min();
  if (v >= kI32Max) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(v);
}
}  // namespace

double round_half_away(double v) { return std::round(v); }

int32_t round_i32(double v) { return saturate_i32(std::round(v)); }

int32_t trunc_i32(double v) { return saturate_i32(std::trunc(v)); }

double clamp_low_wins(double v, double lo, double hi) { return std::max(lo, std::min(v, hi)); }

std::optional<std::string_view> edge_text(uint8_t edge) {
  switch (edge) {
    case 0:
      return "left";
    case 1:
      return "right";
    case 2:
      return "top";
    default:
      return std::nullopt;
  }
}

Rect monitor_logical_frame(const Monitor& m) {
  return {m.position.x / m.scale_factor, m.position.y / m.scale_factor, m.size.width / m.scale_factor,
          m.size.height / m.scale_factor};
}

bool rect_contains(const Rect& r, double x, double y) {
  // With the far edges left out, a point on the border between two adjoining rectangles belongs to
  // just one of them.
  return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}

WorkArea work_area_points(const Monitor& m) {
  const double s = m.scale_factor;
  return {round_i32(m.work_position.x / s), round_i32(m.work_position.y / s), round_i32(m.work_size.width / s),
          round_i32(m.work_size.height / s)};
}

namespace {
// One axis of the panel's opening place: the orb's own coordinate when the
// orb sits in the first half of the area, else the panel's far edge lined up
// with the orb's far edge; then kept 12 points inside the area, or centred
// when the panel does not fit with those margins.
int64_t place_axis(int64_t orb, int64_t extent, int64_t area_start, int64_t area_len) {
  const int64_t far_limit = area_start + area_len - 12 - extent;
  // place_panel already leaves 24 points free, so its panels are centred only when the area is
  // under 25 points long.
  if (far_limit < area_start + 12) return (2 * area_start + area_len - extent) / 2;
  // 32 is half the orb's side and 64 the whole. For an orb at 1800 in an area from 0 to 1920 and a
  // panel 360 wide, the centre 1832 lies past 960, so the panel starts at 1800 + 64 - 360 = 1504,
  // within the far limit of 1548.
  const int64_t c = orb + 32 < area_start + area_len / 2 ? orb : orb + 64 - extent;
  if (c < area_start + 12) return area_start + 12;
  return std::min(c, far_limit);
}
}  // namespace

PanelPlacement place_panel(LogicalPosition orb, LogicalSize wanted, const WorkArea& wa) {
  // Widened to 64 bits so that sums of 32-bit positions and lengths cannot overflow.
  const int64_t wax = wa.x, way = wa.y, waw = wa.width, wah = wa.height;
  const double max_w = static_cast<double>(std::max<int64_t>(waw - 24, 1));
  const double max_h = static_cast<double>(std::max<int64_t>(wah - 24, 1));
  PanelPlacement p;
  // The minimum gives way when the area is too small for it: an area 300 wide leaves 276, and the
  // panel opens 276 wide although kMinPanelWidth is 320.
  p.width = round_half_away(clamp_low_wins(wanted.width, std::min(kMinPanelWidth, max_w), max_w));
  p.height = round_half_away(clamp_low_wins(wanted.height, std::min(kMinPanelHeight, max_h), max_h));
  const int64_t w = round_i32(p.width), h = round_i32(p.height);
  p.left = place_axis(round_i32(orb.x), w, wax, waw);
  p.top = std::max(place_axis(round_i32(orb.y), h, way, wah), way);
  // The limits are stretched to include the chosen size, so the panel never opens outside its own
  // minimum and maximum.
  p.min_size = {std::min(p.width, kMinPanelWidth), std::min(p.height, kMinPanelHeight)};
  p.max_size = {std::max(p.width, static_cast<double>(waw)), std::max(p.height, static_cast<double>(wah))};
  return p;
}

LogicalPosition clamp_orb_into(LogicalPosition window_pos, const WorkArea& wa) {
  const double mx = wa.x, my = wa.y, mw = wa.width, mh = wa.height;
  // In an area smaller than the orb the upper bound falls below the lower one, and the orb then
  // goes to the area's start.
  return {clamp_low_wins(window_pos.x, mx, mx + mw - kOrbSize), clamp_low_wins(window_pos.y, my, my + mh - kOrbSize)};
}

DockSnap snap_orb_to_edges(PhysicalPosition pos, uint32_t width_px, PhysicalPosition monitor_pos,
                           uint32_t monitor_width_px, double scale) {
  // `t` is the snapping distance and `k` the part of the orb pushed off the screen. At scale 2
  // with a 128 px orb they are 60 and 53: on a monitor from 0 to 3840, an orb dropped at 3660 has
  // a gap of 52, snaps to 3840 - 128 + 53 = 3765 and keeps 75 px visible.
  const int64_t t = trunc_i32(30.0 * scale);
  const int64_t k = trunc_i32(0.42 * static_cast<double>(width_px));
  const int64_t px = pos.x, py = pos.y, width = width_px;
  const int64_t mx = monitor_pos.x, my = monitor_pos.y, mw = monitor_width_px;
  DockSnap snap{px, py, false, OrbEdge::Left};
  // An orb dropped beyond the edge has a negative gap and snaps too. The right edge is tested
  // first and wins when both sides are near.
  if ((mx + mw) - (px + width) <= t) {
    snap.x = mx + mw - width + k;
    snap.docked = true;
    snap.edge = OrbEdge::Right;
  } else if (px - mx <= t) {
    snap.x = mx - k;
    snap.docked = true;
    snap.edge = OrbEdge::Left;
  }
  // Tested apart from the sides, so that an orb can be docked to a side and the top at once.
  if (py - my <= t) {
    snap.y = my - k;
    // A corner keeps its side edge and is tucked up as well.
    if (!snap.docked) snap.edge = OrbEdge::Top;
    snap.docked = true;
  }
  return snap;
}

// The 8 px are slack on top of the scaled orb: at scale 1.5 the limit is 96 + 8 = 104.
int64_t orb_width_tolerance_px(double scale) { return static_cast<int64_t>(trunc_i32(kOrbSize * scale)) + 8; }

std::optional<ResizeEdges> parse_resize_direction(std::string_view d) {
  // The match is exact and case-sensitive, and no direction sets two opposite edges.
  if (d == "North") return ResizeEdges{.top = true};
  if (d == "South") return ResizeEdges{.bottom = true};
  if (d == "East") return ResizeEdges{.right = true};
  if (d == "West") return ResizeEdges{.left = true};
  if (d == "NorthEast") return ResizeEdges{.top = true, .right = true};
  if (d == "NorthWest") return ResizeEdges{.top = true, .left = true};
  if (d == "SouthEast") return ResizeEdges{.bottom = true, .right = true};
  if (d == "SouthWest") return ResizeEdges{.bottom = true, .left = true};
  return std::nullopt;
}

namespace {
struct Span {
  double start;
  double end;
};
// One axis of a resize drag: `grow_end` moves the far edge, `grow_start` the
// near one; the other edge stays where the page put it.
Span resize_axis(double pos, double len, bool grow_start, bool grow_end, double area_start, double area_len,
                 double min_len) {
  // The outer limits win: the area's length over the minimum size, and that over the area's edge.
  // Dragging to a length of 50 from position 100 with a minimum of 320 ends at 420, not 150. If
  // both flags were set, the far edge would move.
  if (grow_end) {
    const double end = std::min(
        pos + area_len, std::max(pos + min_len, std::min(round_half_away(pos + len), area_start + area_len)));
    return {pos, end};
  }
  if (grow_start) {
    const double end = pos + len;
    // The mirror image, with the far edge fixed: position -20 and length 500 in an area starting
    // at 0 give a start of 0 and an end of 480, so the panel shrinks instead of shifting.
    const double start =
        std::max(end - area_len, std::min(std::max(round_half_away(pos), area_start), end - min_len));
    return {start, end};
  }
  return {pos, pos + len};
}
}  // namespace

Rect resize_within(double x, double y, double w, double h, ResizeEdges edges, const WorkArea& wa) {
  // Lowered to the area's own size, so that the minimum can never ask for more than the area
  // holds.
  const double min_w = std::min(static_cast<double>(wa.width), kMinPanelWidth);
  const double min_h = std::min(static_cast<double>(wa.height), kMinPanelHeight);
  const Span hs = resize_axis(x, w, edges.left, edges.right, wa.x, wa.width, min_w);
  const Span vs = resize_axis(y, h, edges.top, edges.bottom, wa.y, wa.height, min_h);
  return {hs.start, vs.start, hs.end - hs.start, vs.end - vs.start};
}

std::optional<OrbEdge> edge_near(LogicalPosition orb, const Rect& screen) {
  // A docked orb hangs over the edge, so its gap is negative: at scale 1, 26 of its 64 points are
  // outside and the gap is -26, which still counts as near.
  if ((screen.x + screen.width) - (orb.x + kOrbSize) <= 30.0) return OrbEdge::Right;
  if (orb.x - screen.x <= 30.0) return OrbEdge::Left;
  if (orb.y - screen.y <= 30.0) return OrbEdge::Top;
  return std::nullopt;
}

}  // namespace tovarin::window
