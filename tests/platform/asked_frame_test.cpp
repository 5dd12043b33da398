#include "platform/linux/asked_frame.h"

#include <gtest/gtest.h>

#include "fakes/fake_clock.h"

namespace tovarin::platform::gtk {
namespace {

using namespace std::chrono_literals;

class AskedFrameTest : public ::testing::Test {
 protected:
  fakes::FakeClock clock;
  AskedFrame frame{clock};
  const LogicalSize stale{320, 420};
};

TEST_F(AskedFrameTest, AStaleSizeReportIsAskedAgainAndNotTakenForTheUsers) {
  frame.size_asked({360, 540});
  frame.position_asked({400, 248});
  // The window manager has not caught up yet: the frame asked for stands in.
  EXPECT_EQ(frame.size(), (LogicalSize{360, 540}));
  EXPECT_EQ(frame.position(), (PhysicalPosition{400, 248}));

  EXPECT_EQ(frame.resized_reported(stale), (LogicalSize{360, 540}));
  EXPECT_EQ(frame.resized_reported({360.4, 539.6}), std::nullopt);  // settled, within a point
  EXPECT_EQ(frame.size(), std::nullopt);
  EXPECT_EQ(frame.resized_reported(stale), std::nullopt);  // nothing pending: a user resize

  frame.moved_reported();
  EXPECT_EQ(frame.position(), std::nullopt);
}

TEST_F(AskedFrameTest, ASizeIsAskedAgainAtMostThreeTimes) {
  frame.size_asked({500, 600});
  for (int i = 0; i < AskedFrame::kSizeRetries; ++i) EXPECT_TRUE(frame.resized_reported(stale)) << i;
  EXPECT_FALSE(frame.resized_reported(stale));
  EXPECT_EQ(frame.size(), std::nullopt);
}

TEST_F(AskedFrameTest, TheStandInLastsOneAndAHalfSeconds) {
  frame.size_asked({500, 600});
  frame.position_asked({10, 20});
  clock.advance(1499ms);
  EXPECT_TRUE(frame.size());
  EXPECT_TRUE(frame.position());
  clock.advance(1ms);
  EXPECT_EQ(frame.size(), std::nullopt);
  EXPECT_EQ(frame.position(), std::nullopt);
  // An old request is not asked for again: the report is passed on.
  EXPECT_EQ(frame.resized_reported(stale), std::nullopt);
}

TEST_F(AskedFrameTest, TheWindowManagersPlacingOfANewWindowIsNotReported) {
  // Before the map, every report is the manager's.
  EXPECT_TRUE(frame.placing({0, 0}));
  EXPECT_TRUE(frame.placing({1216, 300}));
  frame.mapped(PhysicalPosition{1240, 300});
  EXPECT_TRUE(frame.placing({-26, -26}));
  EXPECT_TRUE(frame.placing({1240, 300}));  // it stands where it was placed
  EXPECT_FALSE(frame.placing({1100, 300}));  // the user's move

  // A manager that keeps the window elsewhere: after 1.5 s moves are the user's.
  AskedFrame kept{clock};
  kept.mapped(PhysicalPosition{1240, 300});
  EXPECT_TRUE(kept.placing({1216, 300}));
  clock.advance(1500ms);
  EXPECT_FALSE(kept.placing({1216, 300}));

  // The program moves the window while it settles: that report is its own.
  AskedFrame moved{clock};
  moved.position_asked({100, 120});
  moved.mapped(PhysicalPosition{100, 120});
  moved.position_asked({200, 150});
  EXPECT_FALSE(moved.placing({200, 150}));

  // Mapped without a place asked for: nothing is held back.
  AskedFrame centred{clock};
  centred.mapped(std::nullopt);
  EXPECT_FALSE(centred.placing({608, 368}));
}

}  // namespace
}  // namespace tovarin::platform::gtk
