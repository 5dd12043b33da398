/*
 * Checks the arithmetic that turns a drag of one edge or corner into a new frame, on plain
 * rectangles with no window involved.
 */
#include "platform/linux/resize_drag.h"

#include <gtest/gtest.h>

namespace tovarin::platform::gtk {
namespace {

TEST(ResizeDrag, TheOppositeEdgeStaysAndTheMinimumHolds) {
  const PanelRect start{100, 50, 360, 540};
  struct Case {
    const char* direction;
    double dx, dy;
    PanelRect want;
  };
  // For West by 100 the width would be 360 - 100 = 260, so it is held at 320 and x becomes 100 +
  // 360 - 320 = 140. East ignores the vertical 99.
  const Case cases[] = {
      {"East", 40, 99, {100, 50, 400, 540}},
      {"West", -60, 0, {40, 50, 420, 540}},
      // Past the minimum width the east edge still does not move.
      {"West", 100, 0, {140, 50, 320, 540}},
      {"North", 0, -30, {100, 20, 360, 570}},
      {"South", 0, -200, {100, 50, 360, 420}},
      {"NorthWest", -597, -247, {-497, -197, 957, 787}},
      {"SouthEast", 10, 20, {100, 50, 370, 560}},
      {"NorthEast", 10, 200, {100, 170, 370, 420}},
      {"SouthWest", 5, 5, {105, 50, 355, 545}},
  };
  for (const auto& c : cases) {
    const auto got = frame_after_drag(start, c.direction, c.dx, c.dy);
    ASSERT_TRUE(got) << c.direction;
    EXPECT_EQ(got->x, c.want.x) << c.direction << " " << c.dx;
    EXPECT_EQ(got->y, c.want.y) << c.direction << " " << c.dy;
    EXPECT_EQ(got->w, c.want.w) << c.direction << " " << c.dx;
    EXPECT_EQ(got->h, c.want.h) << c.direction << " " << c.dy;
  }
  // Direction names are matched with case, and an unknown or empty one gives no frame.
  EXPECT_FALSE(frame_after_drag(start, "north", 0, 0));
  EXPECT_FALSE(frame_after_drag(start, "", 0, 0));
}

}  // namespace
}  // namespace tovarin::platform::gtk
