/*
 * Checks the window geometry with plain numbers, without a window, shell or clock. Monitor pixels
 * are turned into a work area in points, and panel placement, orb clamping and panel resizing then
 * work in points; edge snapping works in pixels instead. Most cases sit in tables whose label or
 * input is printed on failure. The expected numbers fix the margins, minimum sizes, docking
 * distance and rounding, so changing such a constant means recomputing the rows that use it.
 */
#include "window/geometry.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace tovarin::window {
namespace {

// Unlike the fakes' helper, scale comes before the work area and nothing has a default. The braces
// fill Monitor by member order, so reordering its fields breaks this.
Monitor mon(int32_t x, int32_t y, uint32_t w, uint32_t h, double scale, int32_t wx, int32_t wy, uint32_t ww,
            uint32_t wh) {
  return {"m", {x, y}, {w, h}, {wx, wy}, {ww, wh}, scale};
}

// Converting NaN or an out-of-range double to int32_t is undefined in C++, so the function has to
// sort these out before its cast. trunc_i32 drops the fraction instead: 53.76 gives 53, where
// rounding would give 54.
TEST(Rounding, HalvesAwayFromZeroSaturatingNanToZero) {
  struct Case {
    double in;
    int32_t out;
  } cases[] = {{2.5, 3},
               {-2.5, -3},
               {0.49, 0},
               {-0.5, -1},
               {std::nan(""), 0},
               {1e12, std::numeric_limits<int32_t>::max()},
               {-1e12, std::numeric_limits<int32_t>::min()},
               {std::numeric_limits<double>::infinity(), std::numeric_limits<int32_t>::max()}};
  for (const auto& c : cases) EXPECT_EQ(round_i32(c.in), c.out) << c.in;
  EXPECT_EQ(trunc_i32(53.76), 53);
  EXPECT_EQ(trunc_i32(-1.9), -1);
}

// The origin is divided like the size and keeps its sign: -75 / 1.5 = -50.
TEST(WorkArea, DividesPixelsByTheMonitorScale) {
  const auto wa = work_area_points(mon(0, 0, 2880, 1800, 2.0, 0, 50, 2880, 1750));
  EXPECT_EQ(wa.x, 0);
  EXPECT_EQ(wa.y, 25);
  EXPECT_EQ(wa.width, 1440);
  EXPECT_EQ(wa.height, 875);
  // 1.5 scale: 1001 / 1.5 = 667.33 → 667; 75 / 1.5 = 50
  const auto odd = work_area_points(mon(0, 0, 1001, 1000, 1.5, -75, 75, 1001, 1000));
  EXPECT_EQ(odd.x, -50);
  EXPECT_EQ(odd.width, 667);
}

// The panel keeps 12 points from each side of the area. An orb on the far half lines up its far
// edge with the panel's, then the margin limits the result: for (1370, 800), left is 1370 + 64 -
// 360 = 1074, limited to 1440 - 12 - 360 = 1068, and top is 800 + 64 - 540 = 324. In the tiny area
// 20 - 24 is negative, so the size becomes 1 and the panel is centred: -21 + 9.5 = -11.5, cut to
// -11.
TEST(PlacePanel, OpensBesideTheOrbInsideTheWorkArea) {
  const WorkArea mac{0, 25, 1440, 900};
  struct Case {
    const char* what;
    LogicalPosition orb;
    LogicalSize wanted;
    WorkArea wa;
    double w, h;
    int64_t left, top;
  } cases[] = {
      {"upper-left quarter", {100, 100}, {360, 540}, mac, 360, 540, 100, 100},
      {"lower-right: far edges line up", {1370, 800}, {360, 540}, mac, 360, 540, 1068, 324},
      {"too large is cut to the area less 24", {100, 100}, {2000, 2000}, mac, 1416, 876, 12, 37},
      {"orb left of the area is pulled in", {-500, 100}, {360, 540}, mac, 360, 540, 12, 100},
      {"fractional size rounds half away", {100, 100}, {400.5, 500.5}, mac, 401, 501, 100, 100},
      {"secondary monitor left of the primary", {-1800, 50}, {360, 540}, {-1920, 0, 1920, 1080}, 360, 540, -1800, 50},
      {"secondary monitor, orb on its right half",
       {-100, 900},
       {360, 540},
       {-1920, 0, 1920, 1080},
       360,
       540,
       -396,
       424},
      {"narrow area: width 276", {10, 100}, {360, 540}, {0, 0, 300, 900}, 276, 540, 12, 100},
      {"tiny area centres, halving toward zero", {0, 0}, {360, 540}, {-21, 0, 20, 20}, 1, 1, -11, 9},
  };
  for (const auto& c : cases) {
    const auto p = place_panel(c.orb, c.wanted, c.wa);
    EXPECT_EQ(p.width, c.w) << c.what;
    EXPECT_EQ(p.height, c.h) << c.what;
    EXPECT_EQ(p.left, c.left) << c.what;
    EXPECT_EQ(p.top, c.top) << c.what;
  }
}

// The minimum is 320 × 420 but at most the area less 24: 300 - 24 = 276. The maximum is the full
// area without margins, so the user may enlarge the panel up to the edges.
TEST(PlacePanel, MinimumAndMaximumFollowTheArea) {
  auto p = place_panel({10, 10}, {360, 540}, {0, 0, 300, 900});
  EXPECT_EQ(p.min_size.width, 276);  // never asks for more than fits
  EXPECT_EQ(p.min_size.height, 420);
  EXPECT_EQ(p.max_size.width, 300);
  EXPECT_EQ(p.max_size.height, 900);
  p = place_panel({10, 10}, {360, 540}, {0, 25, 1440, 900});
  EXPECT_EQ(p.min_size.width, 320);
  EXPECT_EQ(p.max_size.width, 1440);
}

// The margins of 24 exceed the area's 10 points, so the height drops to 1, and centring decides
// the top although the orb lies far below at y = 500.
TEST(PlacePanel, TopNeverAboveTheAreaEvenWhenCentred) {
  // 10 points high: the panel (1 point) is centred at 30 + (10 - 1) / 2 = 34.
  const auto p = place_panel({0, 500}, {360, 540}, {0, 30, 1440, 10});
  EXPECT_EQ(p.top, 34);
  EXPECT_GE(p.top, 30);
}

// The orb has no margin: its largest x is 1440 - 64 = 1376. In the tiny area that limit is -100 +
// 40 - 64 = -124, below the start of -100; std::clamp is undefined with limits in that order.
TEST(ClampOrb, StaysInsideAndNeverInvertsOnTinyAreas) {
  EXPECT_EQ(clamp_orb_into({5000, -40}, {0, 25, 1440, 900}).x, 1376);
  EXPECT_EQ(clamp_orb_into({5000, -40}, {0, 25, 1440, 900}).y, 25);
  // An area narrower and lower than the orb: the area's start wins.
  const auto tiny = clamp_orb_into({500, 500}, {-100, 10, 40, 30});
  EXPECT_EQ(tiny.x, -100);
  EXPECT_EQ(tiny.y, 10);
}

// At scale 1 the docking distance is 30 px: y = 30 docks at the top, x = 31 stays free. A docked
// orb is pushed over the edge by 42% of its width, truncated: 26 px of 64. In the corner both axes
// are pushed, yet one edge, the right, is reported. The function gets no monitor height, so a
// bottom edge is unknown to it.
TEST(SnapOrb, DocksLeftRightAndTopWithTheTuck) {
  struct Case {
    const char* what;
    PhysicalPosition pos;
    uint32_t width;
    PhysicalPosition mpos;
    uint32_t mw;
    double scale;
    int64_t x, y;
    bool docked;
    OrbEdge edge;
  } cases[] = {
      // right edge 20 px away at scale 2: T = 60, k = trunc(0.42 × 128) = 53
      {"right at scale 2", {2880 - 20 - 128, 600}, 128, {0, 0}, 2880, 2.0, 2880 - 128 + 53, 600, true, OrbEdge::Right},
      {"left", {25, 400}, 64, {0, 0}, 1440, 1.0, -26, 400, true, OrbEdge::Left},
      {"past the left edge", {-40, 400}, 64, {0, 0}, 1440, 1.0, -26, 400, true, OrbEdge::Left},
      {"top", {700, 30}, 64, {0, 0}, 1440, 1.0, 700, -26, true, OrbEdge::Top},
      {"top-right corner keeps right", {1440 - 64, 5}, 64, {0, 0}, 1440, 1.0, 1440 - 64 + 26, -26, true, OrbEdge::Right},
      {"far from every edge", {700, 400}, 64, {0, 0}, 1440, 1.0, 700, 400, false, OrbEdge::Left},
      {"bottom never docks", {700, 890}, 64, {0, 0}, 1440, 1.0, 700, 890, false, OrbEdge::Left},
      {"left edge of a monitor at a negative origin", {-1900, 300}, 64, {-1920, 0}, 1920, 1.0, -1946, 300, true,
       OrbEdge::Left},
      {"31 px is outside the distance", {31, 400}, 64, {0, 0}, 1440, 1.0, 31, 400, false, OrbEdge::Left},
  };
  for (const auto& c : cases) {
    const auto s = snap_orb_to_edges(c.pos, c.width, c.mpos, c.mw, c.scale);
    EXPECT_EQ(s.x, c.x) << c.what;
    EXPECT_EQ(s.y, c.y) << c.what;
    EXPECT_EQ(s.docked, c.docked) << c.what;
    // For undocked rows the edge in the table is filler and says nothing about the result.
    if (c.docked) {
      EXPECT_EQ(s.edge, c.edge) << c.what;
    }
  }
  // Both values equal 64 × scale + 8: 128 + 8 and 80 + 8.
  EXPECT_EQ(orb_width_tolerance_px(2.0), 136);
  EXPECT_EQ(orb_width_tolerance_px(1.25), 88);
}

TEST(Resize, DirectionsAreMatchedExactly) {
  for (const char* d : {"North", "South", "East", "West", "NorthEast", "NorthWest", "SouthEast", "SouthWest"})
    EXPECT_TRUE(parse_resize_direction(d)) << d;
  for (const char* d : {"north", "North ", "", "Up", "NORTH"}) EXPECT_FALSE(parse_resize_direction(d)) << d;
}

// The edge not being dragged is the anchor. West from (300, width 100) holds the right edge at
// 400, so the 320 minimum moves x to 80. South-east rounds the moving edge, not the width: 100.4 +
// 400.3 = 500.7 becomes 501, which leaves 400.6.
TEST(Resize, MovingEdgesStayInTheAreaAndFixedEdgesStay) {
  const WorkArea wa{0, 25, 1440, 900};
  struct Case {
    const char* what;
    Rect want;
    const char* dir;
    Rect got;
  } cases[] = {
      {"east grows", {100, 100, 500, 600}, "East", {100, 100, 500, 600}},
      {"east past the area stops at its edge", {1000, 100, 800, 600}, "East", {1000, 100, 440, 600}},
      {"east below the minimum is pushed to 320", {100, 100, 50, 600}, "East", {100, 100, 320, 600}},
      {"west past the area's start", {-50, 100, 500, 600}, "West", {0, 100, 450, 600}},
      {"west keeps the right edge at minimum", {300, 100, 100, 600}, "West", {80, 100, 320, 600}},
      {"north clamps to the top of the area", {100, 0, 400, 700}, "North", {100, 25, 400, 675}},
      {"south is limited to the area's height", {100, 100, 400, 5000}, "South", {100, 100, 400, 825}},
      {"north-west corner", {-10, -10, 500, 700}, "NorthWest", {0, 25, 490, 665}},
      {"south-east rounds the moving edge", {100.4, 100, 400.3, 500.4}, "SouthEast", {100.4, 100, 400.6, 500}},
  };
  for (const auto& c : cases) {
    // The optional is dereferenced unchecked, so a row must use one of the eight exact direction
    // names.
    const auto r = resize_within(c.want.x, c.want.y, c.want.width, c.want.height, *parse_resize_direction(c.dir), wa);
    // Widths such as 501 - 100.4 have no exact binary form, hence the tolerance.
    EXPECT_NEAR(r.x, c.got.x, 1e-9) << c.what;
    EXPECT_NEAR(r.y, c.got.y, 1e-9) << c.what;
    EXPECT_NEAR(r.width, c.got.width, 1e-9) << c.what;
    EXPECT_NEAR(r.height, c.got.height, 1e-9) << c.what;
  }
}

// The cap is the full 300 × 400 area, not the area less 24 that place_panel uses for its minimum.
TEST(Resize, ATinyAreaCapsTheMinimum) {
  // 300 × 400 area: the panel may shrink to the area, never below it.
  const auto r = resize_within(0, 0, 10, 10, *parse_resize_direction("SouthEast"), {0, 0, 300, 400});
  EXPECT_EQ(r.width, 300);
  EXPECT_EQ(r.height, 400);
}

// Takes points and the whole screen rather than the work area. At x = 1400 the orb ends at 1464,
// past a 1440 screen but far from the edge of a 1920 one. At (10, -20) both left and top are near,
// and left wins.
TEST(EdgeNear, RightThenLeftThenTop) {
  struct Case {
    LogicalPosition orb;
    Rect screen;
    std::optional<OrbEdge> edge;
  } cases[] = {
      {{1400, 300}, {0, 0, 1440, 900}, OrbEdge::Right},
      {{1400, 300}, {0, 0, 1920, 1080}, std::nullopt},
      {{10, -20}, {0, 0, 1440, 900}, OrbEdge::Left},
      {{500, 20}, {0, 0, 1440, 900}, OrbEdge::Top},
      {{-1910, 500}, {-1920, 0, 1920, 1080}, OrbEdge::Left},
  };
  for (const auto& c : cases) EXPECT_EQ(edge_near(c.orb, c.screen), c.edge) << c.orb.x << "," << c.orb.y;
}

}  // namespace
}  // namespace tovarin::window
