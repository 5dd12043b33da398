// Orb and panel arithmetic: pure functions over numbers and monitor
// descriptions, so that every placement rule can be checked without a display.
//
// Units: logical points unless a name says px. A logical value is a physical
// one divided by the scale factor of its window or monitor. Screen coordinates
// start at the top-left of the primary screen, y growing downwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell.h"

namespace tovarin::window {

inline constexpr double kOrbSize = 64.0;
inline constexpr double kDefaultPanelWidth = 360.0;
inline constexpr double kDefaultPanelHeight = 540.0;
inline constexpr double kMinPanelWidth = 320.0;
inline constexpr double kMinPanelHeight = 420.0;
inline constexpr double kMaxPanelSide = 10000.0;

// Rounds to the nearest integer, halves away from zero, and saturates to the
// 32-bit range; NaN gives 0.
int32_t round_i32(double v);
// The same rounding, kept as a float (NaN stays NaN).
double round_half_away(double v);
// trunc(v), saturating to the 32-bit range; NaN gives 0.
int32_t trunc_i32(double v);
// v limited to [lo, hi]; when a tiny work area makes lo > hi, lo wins, so
// the result is never undefined and never left of the area's start.
double clamp_low_wins(double v, double lo, double hi);

enum class OrbEdge : uint8_t { Left = 0, Right = 1, Top = 2 };

// "left", "right", "top"; nullopt for a value outside the three.
std::optional<std::string_view> edge_text(uint8_t edge);

// Pixels, points and monitors are the shell's own value types.
using platform::LogicalPosition;
using platform::LogicalSize;
using platform::Monitor;
using platform::PhysicalPosition;
using platform::PhysicalSize;

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// The monitor's full rectangle in points (position and size each divided by
// its own scale).
Rect monitor_logical_frame(const Monitor& m);
// Left and top edges inclusive, right and bottom exclusive.
bool rect_contains(const Rect& r, double x, double y);

// The work area in whole points.
struct WorkArea {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
};
WorkArea work_area_points(const Monitor& m);

// Where and how large the panel opens next to the orb at `orb` (top-left).
struct PanelPlacement {
  double width = 0;   // w′
  double height = 0;  // h′
  int64_t left = 0;
  int64_t top = 0;
  LogicalSize min_size;
  LogicalSize max_size;
};
PanelPlacement place_panel(LogicalPosition orb, LogicalSize wanted, const WorkArea& wa);

// Where the collapsed orb goes when its remembered place is on no screen:
// inside the work area, at the window's current position when that fits.
LogicalPosition clamp_orb_into(LogicalPosition window_pos, const WorkArea& wa);

// The snap of an orb dropped at (px, py) with the given outer width on a
// monitor whose full rectangle starts at (mx, my) and is mw wide, all pixels.
struct DockSnap {
  int64_t x = 0;
  int64_t y = 0;
  bool docked = false;
  OrbEdge edge = OrbEdge::Left;
};
DockSnap snap_orb_to_edges(PhysicalPosition pos, uint32_t width_px, PhysicalPosition monitor_pos,
                           uint32_t monitor_width_px, double scale);

// A window at most this wide (px) counts as the orb.
int64_t orb_width_tolerance_px(double scale);

// Which edges a resize drag moves.
struct ResizeEdges {
  bool top = false;
  bool bottom = false;
  bool left = false;
  bool right = false;
};
std::optional<ResizeEdges> parse_resize_direction(std::string_view direction);

// The frame a resize drag to (x, y, w, h) yields on the work area: the fixed
// edges stay, the moving ones stay inside the area unless the minimum size
// pushes them, and the result is no smaller than min(area, 320 × 420) and
// no larger than the area.
Rect resize_within(double x, double y, double w, double h, ResizeEdges edges, const WorkArea& wa);

// The edge a restored orb at (x, y) lies against on the screen frame, if any:
// right, then left, then top, each within 30 points (gaps may be negative).
std::optional<OrbEdge> edge_near(LogicalPosition orb, const Rect& screen);

}  // namespace tovarin::window
