/*
 * Checks how menu, tray, shortcut, close and outside-mouse events lead to expanding, quitting or
 * collapsing the window. The handlers act and ask about the app through hooks, so the fixture
 * supplies hooks that count calls or read plain flags, plus a clock moved by hand. A test sets
 * flags and state, sends an event and compares the counters, which keep adding up within a test
 * unless it resets them.
 */
#include "window/summon.h"

#include <gtest/gtest.h>

#include "fakes/fake_clock.h"

namespace tovarin::window {
namespace {

using namespace std::chrono_literals;
using Kind = OutsideMouseEvent::Kind;

class SummonTest : public ::testing::Test {
 protected:
  SummonTest() : state(clock) {
    hooks.expand_main_window = [this] { ++expands; };
    hooks.begin_quit_flow = [this] { ++quits; };
    hooks.app_is_active = [this] { return active; };
    hooks.on_main_thread = [this] { return main_thread; };
    hooks.picker_open = [this] { return picker; };
    // Only counts and leaves expanded as it is, so a test can send several clicks in a row and see
    // each accepted one.
    hooks.emit_collapse_request = [this] {
      ++collapses;
      return true;
    };
  }
  // The expansion is stamped before the clock moves, so it lies 1 s back, beyond the 400 ms in
  // which outside clicks are ignored.
  void expanded_long_ago() {
    state.orb_panel_state.lock()->expanded = true;
    state.last_expand_at.store(clock.now());
    clock.advance(1s);
  }
  void mouse(Kind kind, double x = 0, double y = 0) { collapse_on_outside_click(state, hooks, {kind, {x, y}}); }

  // Must stay above state, which is built from it: members are initialised in declaration order.
  fakes::FakeClock clock;
  WindowState state;
  SummonHooks hooks;
  int expands = 0, quits = 0, collapses = 0;
  bool active = false, main_thread = true, picker = false;
};

TEST_F(SummonTest, MenuItems) {
  // app-quit needs the app active on the main thread or the panel expanded; plain quit needs
  // neither. Ids match by exact case, so "Show" does nothing.
  struct Case {
    const char* id;
    bool active, main_thread, expanded;
    int expands, quits;
  } cases[] = {
      {"show", false, true, false, 1, 0},
      {"win-show", false, true, false, 1, 0},
      {"quit", false, true, false, 0, 1},
      {"app-quit", true, true, false, 0, 1},
      {"app-quit", false, true, true, 0, 1},
      {"app-quit", false, true, false, 0, 0},  // Ctrl+Q elsewhere with the orb collapsed
      {"app-quit", true, false, false, 0, 0},  // "active" is only believed on the main thread
      {"about", true, true, true, 0, 0},
      {"Show", true, true, true, 0, 0},
  };
  for (const auto& c : cases) {
    expands = quits = 0;
    active = c.active;
    main_thread = c.main_thread;
    state.orb_panel_state.lock()->expanded = c.expanded;
    on_menu_event(state, hooks, c.id);
    EXPECT_EQ(expands, c.expands) << c.id;
    EXPECT_EQ(quits, c.quits) << c.id << " active=" << c.active << " expanded=" << c.expanded;
  }
}

TEST_F(SummonTest, WindowManagerCloseCollapsesThePanelAndQuitsFromTheOrb) {
  on_window_close_request(state, hooks);
  EXPECT_EQ(quits, 1);
  EXPECT_EQ(collapses, 0);
  state.orb_panel_state.lock()->expanded = true;
  on_window_close_request(state, hooks);
  EXPECT_EQ(quits, 1);
  EXPECT_EQ(collapses, 1);
}

TEST_F(SummonTest, MenusHoldTheirItemsInOrder) {
  const auto menu = build_app_menu();
  ASSERT_EQ(menu.size(), 3u);
  EXPECT_EQ(menu[0].title, "Tovarin");
  EXPECT_EQ(menu[0].items.back().id, "app-quit");
  EXPECT_EQ(menu[0].items.back().accelerator, "CmdOrCtrl+Q");
  EXPECT_EQ(menu[1].items.size(), 7u);
  EXPECT_EQ(menu[2].items[0].id, "win-show");
  const auto tray = build_tray_menu();
  ASSERT_EQ(tray.size(), 2u);
  EXPECT_EQ(tray[0].id + "/" + tray[0].text, "show/Open Tovarin");
  EXPECT_EQ(tray[1].id + "/" + tray[1].text, "quit/Quit Tovarin");
}

TEST_F(SummonTest, TrayExpandsOnlyOnALeftRelease) {
  using E = TrayEvent;
  // Each entry differs from the accepted event, a left click on release, in just one field.
  const TrayEvent ignored[] = {{E::Kind::Click, E::Button::Left, E::ButtonState::Down},
                               {E::Kind::Click, E::Button::Right, E::ButtonState::Up},
                               {E::Kind::Click, E::Button::Middle, E::ButtonState::Up},
                               {E::Kind::DoubleClick, E::Button::Left, E::ButtonState::Up},
                               {E::Kind::Enter, E::Button::Left, E::ButtonState::Up},
                               {E::Kind::Move, E::Button::Left, E::ButtonState::Up},
                               {E::Kind::Leave, E::Button::Left, E::ButtonState::Up}};
  for (const auto& e : ignored) on_tray_icon_event(hooks, e);
  EXPECT_EQ(expands, 0);
  on_tray_icon_event(hooks, {E::Kind::Click, E::Button::Left, E::ButtonState::Up});
  EXPECT_EQ(expands, 1);

  on_global_shortcut(hooks, ShortcutState::Released);
  EXPECT_EQ(expands, 1);
  on_global_shortcut(hooks, ShortcutState::Pressed);
  EXPECT_EQ(expands, 2);
}

TEST_F(SummonTest, AClickElsewhereAsksToCollapseADragDoesNot) {
  expanded_long_ago();
  mouse(Kind::LeftDown, 100, 100);
  // Distance is not the sum of the axes: 4 + 4.4 = 8.4 would exceed the 6.1 that counts as a drag
  // below.
  mouse(Kind::LeftUp, 104, 104.4);  // 5.9 points: a click
  EXPECT_EQ(collapses, 1);
  EXPECT_FALSE(state.mouse_down_point.copy());

  mouse(Kind::LeftDown, 100, 100);
  mouse(Kind::LeftUp, 106.1, 100);  // a drag
  EXPECT_EQ(collapses, 1);
  EXPECT_FALSE(state.mouse_down_point.copy());

  // A press point left over from the drag would be 0 points away and pass for a click, hence the
  // clearing on release.
  mouse(Kind::LeftUp, 100, 100);  // no press seen
  EXPECT_EQ(collapses, 1);

  // These buttons act on the press, with no release or distance check.
  mouse(Kind::RightDown);
  mouse(Kind::OtherDown);
  EXPECT_EQ(collapses, 3);
}

TEST_F(SummonTest, NoCollapseRightAfterExpandingWhileCollapsedOrWithThePickerOpen) {
  state.orb_panel_state.lock()->expanded = true;
  state.last_expand_at.store(clock.now());
  clock.advance(399ms);
  mouse(Kind::RightDown);
  EXPECT_EQ(collapses, 0);
  // Exactly 400 ms have now passed, so the limit itself already lets the click through.
  clock.advance(1ms);
  mouse(Kind::RightDown);
  EXPECT_EQ(collapses, 1);

  // The stamp now lies 9.6 s ahead of the clock, and such a negative age counts as too recent.
  clock.advance(-10s);  // the clock reads earlier than the expansion
  mouse(Kind::RightDown);
  EXPECT_EQ(collapses, 1);
  clock.advance(10s);

  picker = true;
  mouse(Kind::RightDown);
  EXPECT_EQ(collapses, 1);
  picker = false;

  main_thread = false;
  mouse(Kind::RightDown);
  EXPECT_EQ(collapses, 1);
  main_thread = true;

  state.last_expand_at.store(std::nullopt);
  mouse(Kind::RightDown);
  EXPECT_EQ(collapses, 1);

  // A stamp 5 s old passes the time check, which leaves the collapsed state as the only reason to
  // ignore the click.
  state.last_expand_at.store(clock.now() - 5s);
  state.orb_panel_state.lock()->expanded = false;
  mouse(Kind::RightDown);
  EXPECT_EQ(collapses, 1);
}

}  // namespace
}  // namespace tovarin::window
