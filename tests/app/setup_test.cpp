/*
 * Runs setup_app on a fake shell with steps that record their names, to pin the order of the
 * startup work and what each failure leaves undone. Recorder supplies the steps and keeps the
 * order. The tests then look at that list, at the calls the fake main window received, and at the
 * returned error. The window has to become a panel before anything shows it, and setup stops at
 * the first step that reports an error.
 */
#include "app/setup.h"

#include <gtest/gtest.h>

#include "fakes/fake_shell.h"
#include "util/log.h"

namespace tovarin {
namespace {

using platform::Status;

// The steps hold a pointer to the recorder, and the orb step also a reference to the shell, so
// both must outlive the setup_app call.
struct Recorder {
  std::vector<std::string> order;
  SetupSteps steps(fakes::FakeShell& shell) {
    SetupSteps s;
    // Builds a step that does nothing but append its name. The name is kept as a bare pointer,
    // which is fine for the string literals passed here.
    auto note = [this](const char* name) { return [this, name](platform::Shell&) { order.push_back(name); }; };
    s.restore_window_state = note("window state");
    s.start_state_saver = note("saver");
    s.restore_orb = [this, &shell](platform::Shell& sh) {
      // Runs on the main thread, at once, after the window became a panel.
      EXPECT_TRUE(sh.on_main_thread());
      // Finding the utility hint already set proves that the panel hints were applied before this
      // step, which itself shows the window.
      EXPECT_TRUE(shell.windows.at("main")->hints.utility);
      order.push_back("orb");
      (void)sh.window("main")->show();
    };
    s.listen_deep_links = note("deep links");
    s.install_window_events = [this](platform::Shell&, platform::Window& w) {
      order.push_back("window events:" + w.label());
    };
    s.set_quit_handle = note("quit handle");
    s.install_quit_handler = note("quit handler");
    s.install_outside_clicks = note("outside clicks");
    s.create_tray = [this](platform::Shell&, const platform::Icon& icon) -> Status {
      // The width in the entry shows that the context's icon reached the tray step: a 32 pixel
      // icon gives "tray:32".
      order.push_back("tray:" + std::to_string(icon.width));
      return {};
    };
    s.register_shortcut = [this](platform::Shell&) -> Status {
      order.push_back("shortcut");
      return {};
    };
    return s;
  }
};

platform::AppContext context_with_icon() {
  platform::AppContext ctx;
  // The buffer holds four bytes for each pixel: 32 * 32 * 4 = 4096.
  ctx.icon = platform::Icon{32, 32, std::string(4096, '\0')};
  return ctx;
}

TEST(Setup, RunsEveryStepInOrderAndLeavesAShownNonActivatingPanel) {
  fakes::FakeShell shell;
  auto& main = shell.add_window("main");
  Recorder rec;
  auto done = setup_app(shell, context_with_icon(), rec.steps(shell));
  ASSERT_TRUE(done.has_value()) << done.error().text;
  const std::vector<std::string> want = {"window state", "saver",          "orb",          "deep links",
                                         "window events:main", "quit handle", "quit handler", "outside clicks",
                                         "tray:32",      "shortcut"};
  EXPECT_EQ(rec.order, want);

  const platform::PanelHints want_hints{.keep_above = true,
                                        .sticky = true,
                                        .skip_taskbar = true,
                                        .skip_pager = true,
                                        .utility = true,
                                        .focus_on_map = false};
  EXPECT_EQ(main.hints, want_hints);
  EXPECT_TRUE(main.visible);
  EXPECT_FALSE(main.focused);
  // Hints go on before the window is first mapped.
  const auto first_show = std::ranges::find(main.calls, "show");
  // The search for apply_panel_hints starts at the first show, so hints applied again after the
  // window was mapped would fail the test too.
  ASSERT_NE(first_show, main.calls.end());
  EXPECT_EQ(std::ranges::find(first_show, main.calls.end(), "apply_panel_hints"), main.calls.end());
}

TEST(Setup, FailureTable) {
  // steps_run counts the recorded steps, including the one that fails. A missing icon stops setup
  // after the eight steps that precede the tray, a refused tray gives 9 and a bad shortcut 10. A
  // missing main window is found before any step runs, so it gives 0.
  struct Case {
    const char* name;
    bool main_window = true;
    bool icon = true;
    std::string_view failing_step;  // "tray", "shortcut" or none
    SetupError::Kind kind = SetupError::Kind::Hook;
    const char* text = nullptr;
    size_t steps_run = 0;
  };
  const Case cases[] = {
      {"no main window", false, true, "", SetupError::Kind::Fatal, "main window missing", 0},
      {"no icon", true, false, "", SetupError::Kind::Fatal, "default icon missing", 8},
      {"tray fails", true, true, "tray", SetupError::Kind::Hook, "tray refused", 9},
      {"shortcut does not parse", true, true, "shortcut", SetupError::Kind::Hook, "bad shortcut", 10},
  };
  for (const auto& c : cases) {
    fakes::FakeShell shell;
    if (c.main_window) shell.add_window("main");
    Recorder rec;
    auto steps = rec.steps(shell);
    if (c.failing_step == "tray") {
      steps.create_tray = [&rec](platform::Shell&, const platform::Icon&) -> Status {
        rec.order.push_back("tray");
        return std::unexpected("tray refused");
      };
    }
    if (c.failing_step == "shortcut") {
      steps.register_shortcut = [&rec](platform::Shell&) -> Status {
        rec.order.push_back("shortcut");
        return std::unexpected("bad shortcut");
      };
    }
    // A default context carries no icon, which is what the "default icon missing" case relies on.
    platform::AppContext ctx = c.icon ? context_with_icon() : platform::AppContext{};
    auto done = setup_app(shell, ctx, steps);
    ASSERT_FALSE(done.has_value()) << c.name;
    EXPECT_EQ(done.error().kind, c.kind) << c.name;
    EXPECT_EQ(done.error().text, c.text) << c.name;
    EXPECT_EQ(rec.order.size(), c.steps_run) << c.name;
  }
}

TEST(Setup, WithoutOtherAreasTheWindowIsShownAndAFailedPanelIsLogged) {
  fakes::FakeShell shell;
  auto& main = shell.add_window("main");
  // The fake window fails the named call with this text. Setup logs it and carries on, unlike the
  // fatal errors in the table above.
  main.failures["apply_panel_hints"] = "no window manager";
  std::vector<std::string> lines;
  set_log_sink([&](std::string_view line) { lines.emplace_back(line); });
  auto done = setup_app(shell, context_with_icon(), SetupSteps{});
  // The sink refers to the local lines, so it is removed before the assertions: a failing ASSERT
  // returns at once and would leave it dangling.
  set_log_sink(nullptr);
  ASSERT_TRUE(done.has_value());
  EXPECT_TRUE(main.visible);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "could not make the window a panel: no window manager");
}

}  // namespace
}  // namespace tovarin
