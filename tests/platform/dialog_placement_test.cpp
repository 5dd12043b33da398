#include "platform/linux/dialog_placement.h"

#include <gtest/gtest.h>

namespace tovarin::platform::gtk {
namespace {

// A 1440 × 900 screen whose top 24 points a desktop bar takes, and a frame
// with a 30-point title bar.
TEST(DialogPlacement, TheDialogAndItsFrameEndUpWholeOnTheWorkArea) {
  const DialogRect area{0, 24, 1440, 876};
  const FrameAround frame{2, 2, 30, 2};
  struct Case {
    const char* what;
    DialogRect want;
    DialogRect got;
  };
  const Case cases[] = {
      {"fits where it is: unchanged", {200, 100, 800, 600}, {200, 100, 800, 600}},
      {"past the bottom: moved up whole", {344, 93, 1096, 822}, {342, 76, 1096, 822}},
      {"too tall for the area: as tall as the area leaves", {200, 100, 800, 1000}, {200, 54, 800, 844}},
      {"past the right edge: moved left", {900, 100, 800, 600}, {638, 100, 800, 600}},
      {"above the area: moved down below the bar", {200, 0, 800, 600}, {200, 54, 800, 600}},
      {"wider and taller than the area: both shrink", {-50, -50, 2000, 1200}, {2, 54, 1436, 844}},
  };
  for (const auto& c : cases) {
    const DialogRect got = fit_dialog(c.want, frame, area);
    EXPECT_EQ(got.x, c.got.x) << c.what;
    EXPECT_EQ(got.y, c.got.y) << c.what;
    EXPECT_EQ(got.w, c.got.w) << c.what;
    EXPECT_EQ(got.h, c.got.h) << c.what;
    // The frame lies inside the area.
    EXPECT_GE(got.x - frame.left, area.x) << c.what;
    EXPECT_GE(got.y - frame.top, area.y) << c.what;
    EXPECT_LE(got.x + got.w + frame.right, area.x + area.w) << c.what;
    EXPECT_LE(got.y + got.h + frame.bottom, area.y + area.h) << c.what;
  }
}

// A second monitor to the right of the first: the place stays on it.
TEST(DialogPlacement, ASecondMonitorKeepsTheDialog) {
  const DialogRect area{1440, 0, 1920, 1080};
  const DialogRect got = fit_dialog({1300, 200, 800, 600}, {0, 0, 28, 0}, area);
  EXPECT_EQ(got.x, 1440);
  EXPECT_EQ(got.y, 200);
}

}  // namespace
}  // namespace tovarin::platform::gtk
