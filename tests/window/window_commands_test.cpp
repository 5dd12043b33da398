// The window commands end to end: dispatcher → controller → the shared fake
// shell.
#include <thread>

#include <gtest/gtest.h>

#include "ipc/dispatcher.h"
#include "fakes/fake_shell.h"
#include "window/shortcut.h"
#include "window/window_commands.h"

namespace tovarin::window {
namespace {

// Runs each command against a fake shell with one 1440-point-wide monitor and a window near its
// bottom-right corner.
class WindowCommandsTest : public ::testing::Test {
 protected:
  WindowCommandsTest() : runtime(1, 1, 1, std::chrono::milliseconds(100)), dispatcher(runtime) {
    win = &shell.add_window("main");
    shell.monitors = {{"m", {0, 0}, {1440, 925}, {0, 25}, {1440, 900}, 1.0}};
    win->monitor = shell.monitors[0];
    win->position = {1370, 800};
    // This state is not a fixture member, so it is reset here rather than starting fresh with each
    // test.
    window_state().orb_panel_state.store({});
    install_main_window(shell, *win);
    register_window_commands(dispatcher);
  }

  // The callback writes into the local answer, so the "no answer" error remains if nothing has
  // replied by the time handle() returns.
  CommandResult call(std::string name, Json args = Json::object()) {
    CommandResult answer = std::unexpected(std::string("no answer"));
    dispatcher.handle({std::move(name), std::move(args), {"main"}, [&](CommandResult r) { answer = std::move(r); }});
    return answer;
  }

  // Declared before dispatcher, which is constructed from it.
  Runtime runtime;
  Dispatcher dispatcher;
  fakes::FakeShell shell;
  fakes::FakeWindow* win;
};

TEST_F(WindowCommandsTest, ExpandAndCollapseThroughTheCommands) {
  EXPECT_EQ(to_compact_text(*call("orb_state")), R"({"edge":null})");
  EXPECT_TRUE(call("panel_frame")->is_null());

  ASSERT_TRUE(call("set_collapsed", {{"collapsed", false}}));
  // The panel keeps the orb's bottom edge, 800 + 64 = 864 = 324 + 540, and its right edge, 1068 +
  // 360 = 1428, stays 12 short of the screen's 1440.
  EXPECT_EQ(to_compact_text(*call("panel_frame")), R"({"h":540.0,"w":360.0,"x":1068.0,"y":324.0})");
  EXPECT_TRUE(win->resizable);

  // The page drags the bottom-right corner beyond the screen.
  ASSERT_TRUE(call("resize_panel", {{"x", 1068}, {"y", 324}, {"w", 900}, {"h", 540}, {"direction", "SouthEast"}}));
  // The requested 900 is cut to the room right of the panel: 1440 - 1068 = 372.
  EXPECT_EQ(win->size.width, 372u);
  // Both w and direction have the wrong type; the error names w, the earlier of the two.
  const auto bad = call("resize_panel", {{"x", 0}, {"y", 0}, {"w", "1"}, {"h", 1}, {"direction", 1}});
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("invalid args `w` for command `resize_panel`"), std::string::npos) << bad.error();

  ASSERT_TRUE(call("set_collapsed", {{"collapsed", true}}));
  // Collapsing brings back the 64-wide orb at the x it had before expanding.
  EXPECT_EQ(win->size.width, 64u);
  EXPECT_EQ(win->position.x, 1370);
  EXPECT_FALSE(win->resizable);
  ASSERT_FALSE(shell.events().empty());
  EXPECT_EQ(shell.events().back().name, "orb-docked");

  EXPECT_TRUE(call("release_focus")->is_null());
  EXPECT_EQ(win->calls.back(), "release_focus");
}

TEST_F(WindowCommandsTest, AFailedSizeChangeAnswersItsText) {
  // The injected text must reach the caller unchanged as the command's error.
  win->failures["set_size"] = "gone";
  const auto r = call("set_collapsed", {{"collapsed", false}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "gone");
}

TEST_F(WindowCommandsTest, WindowEventsDockTheOrb) {
  auto orb = main_orb_panel();
  win->position = {10, 400};
  EXPECT_TRUE(handle_geometry_event(*orb, {platform::WindowEventKind::Moved, win->position, win->size}));
  // Docking moves the orb partly off screen: from -26, a 64-wide window still shows 38.
  EXPECT_EQ(win->position.x, -26);
  EXPECT_EQ(to_compact_text(*call("orb_state")), R"({"edge":"left"})");
  EXPECT_FALSE(handle_geometry_event(*orb, {platform::WindowEventKind::Focused}));
}

TEST_F(WindowCommandsTest, ExpandFromAnotherThreadRunsOnTheMainThread) {
  // join() ends the thread before the checks, so the empty event list shows that the work waits
  // for pump().
  std::thread([] { expand_installed_main_window(); }).join();
  EXPECT_TRUE(shell.events().empty());
  shell.pump();
  EXPECT_TRUE(win->visible);
  EXPECT_TRUE(win->focused);
  ASSERT_EQ(shell.events().size(), 1u);
  EXPECT_EQ(shell.events()[0].name, "expand-request");
}

TEST(Shortcut, AcceleratorsBecomeKeyGrabberStrings) {
  // Modifier aliases merge, so Ctrl+Control gives one <Ctrl>, and letter keys become lower case
  // while F12 keeps its capital.
  struct Case {
    const char* in;
    const char* out;
  } ok[] = {{"CommandOrControl+Shift+Space", "<Ctrl><Shift>space"},
            {"CmdOrCtrl+Q", "<Ctrl>q"},
            {"alt+F12", "<Alt>F12"},
            {"Ctrl+Control+K", "<Ctrl>k"}};
  for (const auto& c : ok) EXPECT_EQ(accelerator_to_keystring(c.in).value_or("?"), c.out) << c.in;
  // Rejected are an empty string, a missing or unknown key, a key placed before a modifier, an
  // empty part between plus signs, and F25.
  for (const char* bad : {"", "Shift+", "Ctrl+Shift", "Ctrl+Nope", "Space+Shift", "Ctrl++A", "F25"})
    EXPECT_FALSE(accelerator_to_keystring(bad)) << bad;
}

}  // namespace
}  // namespace tovarin::window
