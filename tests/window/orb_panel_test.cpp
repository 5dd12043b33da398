/*
 * Drives OrbPanel against a fake shell, window and clock, then reads the outcome from the window's
 * frame and calls, the emitted events and WindowState. The tests play the window manager: after an
 * expand or collapse they call on_moved and on_resized themselves, which puts the order of echoes
 * and user input in their hands. What a report means depends on the placement kept in the state
 * and on the clock, so most time-dependent tests first expand or collapse and then advance the
 * clock. Positions given to the window are pixels, while the state holds points.
 */
#include "window/orb_panel.h"

#include <gtest/gtest.h>

#include "fakes/fake_clock.h"
#include "fakes/fake_shell.h"
#include "util/json.h"

namespace tovarin::window {
namespace {

using namespace std::chrono_literals;
using fakes::monitor;

// A 1440 × 900 point work area at (0, 25) on a 1440 × 925 screen.
class OrbPanelTest : public ::testing::Test {
 protected:
  OrbPanelTest() : state(clock), win(shell.add_window("main")), panel(state, shell, win) {
    shell.monitors = {monitor(0, 0, 1440, 925, 1.0, 0, 25, 1440, 900)};
  }
  // Writes the fields directly, in pixels, so the panel does not hear of it until a test calls
  // on_moved or set_collapsed. 64 px is the orb's size at scale 1.
  void place_orb(int32_t x, int32_t y) {
    win.position = {x, y};
    win.size = {64, 64};
  }
  // The window's frame in points, as the page sees it.
  Rect frame() const {
    return {win.position.x / win.scale, win.position.y / win.scale, win.size.width / win.scale,
            win.size.height / win.scale};
  }
  std::vector<fakes::EmittedEvent> events() const { return shell.events(); }
  // Declaration order is construction order: state needs clock, win refers into shell, and panel
  // takes state, shell and win. Moving a field up would hand out something not yet built.
  fakes::FakeClock clock;
  WindowState state;
  fakes::FakeShell shell;
  fakes::FakeWindow& win;
  OrbPanel panel;
};

TEST_F(OrbPanelTest, ExpandPlacesThePanelAndRemembersTheOrb) {
  place_orb(1370, 800);
  ASSERT_TRUE(panel.set_collapsed(false));
  const Rect f = frame();
  EXPECT_EQ(f.x, 1068);
  EXPECT_EQ(f.y, 324);
  EXPECT_EQ(f.width, 360);
  EXPECT_EQ(f.height, 540);
  EXPECT_TRUE(win.resizable);
  EXPECT_EQ(win.min_size->width, 320);
  EXPECT_EQ(win.max_size->width, 1440);
  EXPECT_EQ(win.max_size->height, 900);

  const auto s = state.orb_panel_state.copy();
  EXPECT_TRUE(s.expanded);
  EXPECT_EQ(s.orb_pos->x, 1370);
  // The placed position and time are what later reports are compared with to tell an echo from a
  // user's move.
  EXPECT_EQ(s.placed_x, 1068);
  EXPECT_EQ(s.placed_at, clock.now());
  EXPECT_EQ(state.last_expand_at.copy(), clock.now());
  EXPECT_TRUE(state.orb_dirty.load());
}

// A remembered size replaces the default 360 × 540 but is still cut to the work area less 24: 1440
// - 24 = 1416 and 900 - 24 = 876.
TEST_F(OrbPanelTest, ExpandUsesTheRememberedSize) {
  state.panel_size.store(PanelSize{2000, 2000});
  place_orb(100, 100);
  ASSERT_TRUE(panel.set_collapsed(false));
  const Rect f = frame();
  EXPECT_EQ(f.x, 12);
  EXPECT_EQ(f.y, 37);
  EXPECT_EQ(f.width, 1416);
  EXPECT_EQ(f.height, 876);
}

TEST_F(OrbPanelTest, ExpandWithoutAnyMonitorKeepsTheStoredSizeAndPosition) {
  shell.monitors.clear();
  place_orb(100, 100);
  ASSERT_TRUE(panel.set_collapsed(false));
  EXPECT_EQ(win.size.width, 360u);
  EXPECT_EQ(win.position.x, 100);  // no position was set
  // With no area to cap it, the full minimum applies and no maximum is set.
  EXPECT_EQ(win.min_size->height, 420);
  EXPECT_FALSE(win.max_size);
  // Nothing was placed, so no echo is to be expected.
  EXPECT_FALSE(state.orb_panel_state.copy().placed_at);
}

TEST_F(OrbPanelTest, AFailedSizeChangeIsAnsweredWithItsText) {
  win.failures["set_size"] = "window gone";
  const auto r = panel.set_collapsed(false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "window gone");
  const auto names = win.call_names();
  // Size is set before position and the first failure ends the expansion, so the window has not
  // been moved.
  EXPECT_EQ(std::count(names.begin(), names.end(), "set_position"), 0);
}

TEST_F(OrbPanelTest, CollapseReturnsToTheOrbAndTellsThePage) {
  place_orb(1370, 800);
  ASSERT_TRUE(panel.set_collapsed(false));
  // Moves time on so that the check of placed_at below proves a fresh time stamp, not the one left
  // by expanding.
  clock.advance(5s);
  ASSERT_TRUE(panel.set_collapsed(true));
  EXPECT_EQ(win.position.x, 1370);
  EXPECT_EQ(win.position.y, 800);
  EXPECT_EQ(win.size.width, 64u);
  EXPECT_FALSE(win.resizable);
  EXPECT_FALSE(win.min_size);
  EXPECT_FALSE(state.last_expand_at.copy());
  EXPECT_EQ(state.orb_panel_state.copy().placed_at, clock.now());
  // The single event comes from collapsing; expanding sent none.
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0].name, "orb-docked");
  EXPECT_EQ(to_compact_text(events()[0].payload), R"({"edge":null})");
  EXPECT_EQ(win.calls.back(), "release_focus");
}

// An orb position on no screen is replaced by the window's own position, limited to the work area.
// Here (1300, 700) already fits below the limits 1440 - 64 = 1376 and 925 - 64 = 861, so it is
// kept, while the old dock is dropped.
TEST_F(OrbPanelTest, CollapseWithTheOrbOffEveryScreenPullsItIntoTheWorkArea) {
  // The guard returned by lock() ends with its statement; keeping it in a variable would hold the
  // lock while the panel runs.
  state.orb_panel_state.lock()->orb_pos = LogicalPosition{5000, 5000};
  state.orb_panel_state.lock()->docked = true;
  state.orb_panel_state.lock()->expanded = true;
  win.position = {1300, 700};
  win.size = {360, 540};
  ASSERT_TRUE(panel.set_collapsed(true));
  const auto s = state.orb_panel_state.copy();
  EXPECT_EQ(s.orb_pos->x, 1300);
  EXPECT_EQ(s.orb_pos->y, 700);
  EXPECT_FALSE(s.docked);
  EXPECT_TRUE(state.orb_dirty.load());

  // On a work area smaller than the orb the area's start wins.
  state.orb_panel_state.lock()->orb_pos = LogicalPosition{5000, 5000};
  // Sets the monitor on the window itself, while shell.monitors still lists the large one. The
  // orb's limit would be 40 - 64 = -24, so the start, 0, is used.
  win.monitor = monitor(0, 0, 40, 40, 1.0, 0, 0, 40, 30);
  ASSERT_TRUE(panel.set_collapsed(true));
  EXPECT_EQ(state.orb_panel_state.copy().orb_pos->x, 0);
  EXPECT_EQ(state.orb_panel_state.copy().orb_pos->y, 0);
}

// At scale 2 the docking distance is 60 px, so a gap of 20 docks. The push is trunc(0.42 × 128) =
// 53, giving 2880 - 128 + 53 = 2805 px, remembered as 1402.5 points.
TEST_F(OrbPanelTest, ADropNearTheRightEdgeDocksAndItsEchoIsIgnored) {
  win.scale = 2.0;
  shell.monitors = {monitor(0, 0, 2880, 1800, 2.0)};
  win.size = {128, 128};
  win.position = {2880 - 20 - 128, 600};
  panel.on_moved(win.position);
  EXPECT_EQ(win.calls.back(), "set_position_px:2805,600");
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(to_compact_text(events()[0].payload), R"({"edge":"right"})");
  EXPECT_EQ(to_compact_text(panel.orb_state()), R"({"edge":"right"})");
  EXPECT_EQ(state.orb_panel_state.copy().orb_pos->x, (2880 - 128 + 53) / 2.0);
  EXPECT_TRUE(state.orb_dirty.load());

  // The window manager reports our own snap: nothing changes, nothing is sent.
  state.orb_dirty = false;
  panel.on_moved(win.position);
  EXPECT_EQ(events().size(), 1u);
  EXPECT_FALSE(state.orb_dirty.load());
}

TEST_F(OrbPanelTest, TopRightCornerDocksRightTuckedUp) {
  place_orb(1440 - 64, 10);
  panel.on_moved(win.position);
  EXPECT_EQ(win.position.x, 1402);
  EXPECT_EQ(win.position.y, -26);
  EXPECT_EQ(to_compact_text(panel.orb_state()), R"({"edge":"right"})");
}

// Docking at x = 10 snaps the orb to -26. Of the two free moves that follow, the first changes
// docked to undocked and sends null; the second changes nothing and stays silent.
TEST_F(OrbPanelTest, DraggingADockedOrbAwayUndocksOnce) {
  place_orb(10, 400);
  panel.on_moved(win.position);
  panel.on_moved(win.position);  // the echo of the snap
  shell.clear_events();
  place_orb(600, 400);
  panel.on_moved(win.position);
  place_orb(700, 420);
  panel.on_moved(win.position);
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(to_compact_text(events()[0].payload), R"({"edge":null})");
}

// The fake clock starts each wait at a placement, so the steps below depend on each other's order
// and on the sums of their advances.
TEST_F(OrbPanelTest, OwnPlacementsAreToldApartFromUserMoves) {
  place_orb(1370, 800);
  ASSERT_TRUE(panel.set_collapsed(false));
  // The echo of the placement (within 1.5 points) settles it.
  panel.on_moved({1069, 325});
  EXPECT_FALSE(state.orb_panel_state.copy().placed_at);

  // Collapsing is a new placement, at (1370, 800), and sets placed_at again.
  ASSERT_TRUE(panel.set_collapsed(true));
  shell.clear_events();
  // A stale move from elsewhere within 1.5 s is ignored...
  clock.advance(1499ms);
  panel.on_moved({10, 400});
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(state.orb_panel_state.copy().orb_pos->x, 1370);
  // ...and so is one when the clock reads earlier than the placement.
  clock.advance(-5s);
  panel.on_moved({10, 400});
  EXPECT_TRUE(events().empty());
  // From 1.5 s on it is the user's and docks.
  clock.advance(5s + 1ms);
  panel.on_moved({10, 400});
  ASSERT_EQ(events().size(), 1u);
  EXPECT_FALSE(state.orb_panel_state.copy().placed_at);
}

// The state still says collapsed, so the frame size of 360 × 540 has to show that this is not the
// orb.
TEST_F(OrbPanelTest, MovesOfThePanelAreNotRecorded) {
  win.size = {360, 540};
  panel.on_moved({5, 5});
  EXPECT_TRUE(events().empty());
  EXPECT_FALSE(state.orb_panel_state.copy().orb_pos);
}

TEST_F(OrbPanelTest, ResizedRemembersTheUsersPanelSize) {
  win.scale = 2.0;
  shell.monitors = {monitor(0, 0, 2880, 1850, 2.0, 0, 50, 2880, 1800)};
  place_orb(200, 200);
  ASSERT_TRUE(panel.set_collapsed(false));
  // Inside the placement window every resize is ours.
  panel.on_resized({1000, 700});
  EXPECT_FALSE(state.panel_size.copy());

  // Exactly 1.5 s after the placement the resize is the user's. 1000 × 700 px at scale 2 is 500 ×
  // 350 points, and the height is raised to the minimum of 420.
  clock.advance(1500ms);
  panel.on_resized({1000, 700});
  ASSERT_TRUE(state.panel_size.copy());
  EXPECT_EQ(state.panel_size.copy()->width, 500);
  EXPECT_EQ(state.panel_size.copy()->height, 420);
  // Reads and clears the flag in one step, so the next check sees a new change and not this one.
  EXPECT_TRUE(state.panel_dirty.exchange(false));

  // Less than a point in both dimensions is not a change.
  state.panel_size.store(PanelSize{500.4, 420});
  // 838 px is 419 points, raised to 420, so the height is equal and the width differs by 0.4.
  panel.on_resized({1000, 838});
  EXPECT_FALSE(state.panel_dirty.load());
  EXPECT_EQ(state.panel_size.copy()->width, 500.4);
  state.panel_size.store(std::nullopt);

  // Collapsed, a resize is the orb's.
  ASSERT_TRUE(panel.set_collapsed(true));
  clock.advance(2s);
  panel.on_resized({1200, 1200});
  EXPECT_FALSE(state.panel_size.copy());
}

TEST_F(OrbPanelTest, AResizeEchoAfterTheMoveEchoIsStillOurs) {
  // X11 window managers may confirm the move before the size; a work area
  // too low for the default panel makes the echo differ from the default.
  shell.monitors = {monitor(0, 0, 640, 400)};
  place_orb(200, 150);
  ASSERT_TRUE(panel.set_collapsed(false));
  panel.on_moved(win.position);  // the move's echo settles placed_at
  EXPECT_FALSE(state.orb_panel_state.copy().placed_at);
  clock.advance(1s);
  panel.on_resized(win.size);  // 360 × 376: its echo, clamped it would read 360 × 420
  EXPECT_FALSE(state.panel_size.copy());
  // With the second above this makes 1.5 s since the placement.
  clock.advance(500ms);
  panel.on_resized({400, 380});  // the user's, once the placement is old
  ASSERT_TRUE(state.panel_size.copy());
  EXPECT_EQ(state.panel_size.copy()->width, 400);
}

// The first bad row has both a zero width and an unknown direction, and the frame error wins. NaN
// needs its own check, since a comparison such as w <= 0 is false for it. While collapsed, even
// such input succeeds and does nothing.
TEST_F(OrbPanelTest, ResizePanelChecksFrameThenDirectionThenScreen) {
  EXPECT_TRUE(panel.resize_panel(0, 0, 0, 0, "nope"));  // collapsed: nothing at all
  EXPECT_TRUE(win.calls.empty());

  place_orb(100, 100);
  ASSERT_TRUE(panel.set_collapsed(false));
  win.calls.clear();
  struct Case {
    double x, y, w, h;
    const char* dir;
    const char* error;
  } cases[] = {{0, 0, 0, 100, "bad", "bad frame"},
               {0, 0, 100, -1, "North", "bad frame"},
               {std::nan(""), 0, 100, 100, "North", "bad frame"},
               {0, 0, 100, 100, "north", "bad direction"}};
  for (const auto& c : cases) {
    const auto r = panel.resize_panel(c.x, c.y, c.w, c.h, c.dir);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_TRUE(win.calls.empty());

  ASSERT_TRUE(panel.resize_panel(100, 100, 3000, 700, "SouthEast"));
  const Rect f = frame();
  EXPECT_EQ(f.x, 100);
  // The left edge stays at 100 and the right one stops at 1440, leaving 1340.
  EXPECT_EQ(f.width, 1340);
  EXPECT_EQ(f.height, 700);

  // Frame and direction are valid in this call, so the missing screen is what gets reported.
  shell.monitors.clear();
  const auto r = panel.resize_panel(100, 100, 400, 500, "South");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no screen");
}

TEST_F(OrbPanelTest, PanelFrameOnlyWhileExpanded) {
  EXPECT_TRUE(panel.panel_frame().is_null());
  place_orb(100, 100);
  ASSERT_TRUE(panel.set_collapsed(false));
  EXPECT_EQ(to_compact_text(panel.panel_frame()), R"({"h":540.0,"w":360.0,"x":100.0,"y":100.0})");
  // Without a scale the pixels cannot be turned into points, so the answer is null rather than a
  // wrong frame.
  win.failures["scale_factor"] = "unknown scale";
  EXPECT_TRUE(panel.panel_frame().is_null());
  EXPECT_EQ(to_compact_text(panel_frame_record({1, 2, std::nan(""), 4})), R"({"h":4.0,"w":null,"x":1.0,"y":2.0})");
}

// The window gets no frame call here: the event merely asks, and expanding is left to whoever
// receives it.
TEST_F(OrbPanelTest, ExpandMainWindowShowsFocusesAndAsks) {
  expand_main_window(shell, win);
  EXPECT_EQ(win.calls, (std::vector<std::string>{"show", "set_focus"}));
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0].name, "expand-request");
  EXPECT_TRUE(events()[0].payload.is_null());
}

}  // namespace
}  // namespace tovarin::window
