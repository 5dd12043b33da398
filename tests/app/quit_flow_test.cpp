/*
 * Drives the quit flow and the run event handler through hooks that write to logs, so no real exit
 * takes place except through the recorded request. A first begin() asks the page to finish and
 * arms a watchdog, and a second one requests the exit directly. One test runs the real watchdog
 * thread with a short delay. The last test feeds single run events to on_run_event and compares
 * which hooks ran and in what order.
 */
#include "app/quit_flow.h"

#include <gtest/gtest.h>

#include <future>

#include "app/run_events.h"
#include "fakes/fake_shell.h"

namespace tovarin {
namespace {

using namespace std::chrono_literals;

// The flow on the fake shell: what reached the page, the exit requests and
// the watchdogs asked for, in one log.
struct QuitRig {
  // The hooks capture this, so a rig has to stay where it was built. The flow is declared after
  // the fields its hooks use, which puts them in place before it is constructed.
  fakes::FakeShell shell;
  bool recording = false;
  bool watchdog_starts = true;
  std::vector<std::string> log;
  std::vector<std::function<void()>> watchdogs;
  QuitFlow flow{QuitHooks{
      .main_window_exists = [this] { return shell.window("main") != nullptr; },
      .is_recording = [this] { return recording; },
      .expand_main_window = [this] { shell.emit("expand-request", Record(nullptr)); },
      .emit = [this](std::string_view name, const Record& payload) { shell.emit(name, payload); },
      .request_exit = [this](int code, std::string_view) { log.push_back("exit " + std::to_string(code)); },
      .start_watchdog =
          [this](std::chrono::milliseconds delay, std::function<void()> fire) {
            // Refusing before anything is logged makes an empty log mean that no watchdog was
            // armed and no exit was requested.
            if (!watchdog_starts) return false;
            // The delay arrives in milliseconds and is logged in whole seconds: 20000 becomes
            // "watchdog 20 s".
            log.push_back("watchdog " + std::to_string(delay.count() / 1000) + " s");
            watchdogs.push_back(std::move(fire));
            return true;
          },
  }};

  QuitRig() { shell.add_window("main"); }

  std::vector<std::string> events() {
    std::vector<std::string> out;
    // A null payload leaves the bare name, which is why expand-request is expected without any
    // JSON after it.
    for (const auto& e : shell.events()) out.push_back(e.name + (e.payload.is_null() ? "" : " " + e.payload.dump()));
    return out;
  }
};

TEST(QuitFlow, FirstRequestAsksThePageAndArmsTheWatchdog) {
  const struct {
    bool recording;
    std::vector<std::string> events;
    std::string watchdog;
  } cases[] = {
      {false, {"quit-requested {\"recording\":false}"}, "watchdog 20 s"},
      {true, {"expand-request", "quit-requested {\"recording\":true}"}, "watchdog 120 s"},
  };
  // While recording, the window is expanded before the page is asked, and the watchdog waits 120 s
  // instead of 20 s.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.recording);
    QuitRig rig;
    rig.recording = c.recording;
    rig.flow.begin();
    EXPECT_EQ(rig.events(), c.events);
    EXPECT_EQ(rig.log, std::vector<std::string>{c.watchdog});
    // The watchdog's end is an exit with code 0.
    rig.watchdogs.front()();
    EXPECT_EQ(rig.log.back(), "exit 0");
  }
}

TEST(QuitFlow, SecondRequestQuitNowAndAMissingWindowExitAtOnce) {
  QuitRig rig;
  rig.flow.begin();
  rig.flow.begin();
  // The second begin() sends the page nothing new; it goes straight to the exit request.
  EXPECT_EQ(rig.events().size(), 1u);
  EXPECT_EQ(rig.log, (std::vector<std::string>{"watchdog 20 s", "exit 0"}));
  rig.flow.quit_now();
  EXPECT_EQ(rig.log.back(), "exit 0");

  // With no main window there is no page to ask, so the exit is requested without an event or a
  // watchdog, and the flow does not count as started.
  QuitRig windowless;
  windowless.shell.windows.clear();
  windowless.flow.begin();
  EXPECT_TRUE(windowless.events().empty());
  EXPECT_EQ(windowless.log, std::vector<std::string>{"exit 0"});
  EXPECT_FALSE(windowless.flow.started());
}

TEST(QuitFlow, WithoutAWatchdogThePageOrASecondRequestStillEndsIt) {
  QuitRig rig;
  // A watchdog that cannot start does not undo the first request: the flow stays begun, so the
  // next begin() takes the exit path.
  rig.watchdog_starts = false;
  rig.flow.begin();
  EXPECT_TRUE(rig.log.empty());
  rig.flow.begin();
  EXPECT_EQ(rig.log, std::vector<std::string>{"exit 0"});
}

TEST(QuitFlow, TheWatchdogThreadFiresAfterItsDelay) {
  std::promise<void> fired;
  // The clock is read before the thread starts, so the measured time cannot come out shorter than
  // the real delay. The 5 s wait only bounds a failing run.
  const auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(start_quit_watchdog_thread(50ms, [&fired] { fired.set_value(); }));
  ASSERT_EQ(fired.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_GE(std::chrono::steady_clock::now() - began, 50ms);
}

TEST(RunEvents, EachEventDoesItsPart) {
  using platform::RunEventKind;
  // The exit code tells the two kinds of request apart. Without a code the request came from
  // outside and is held back during a recording; with code 0 it is the program's own and passes,
  // or the quit flow could not end the program while recording.
  const struct {
    const char* name;
    RunEventKind kind;
    std::optional<int> code;
    bool recording;
    std::vector<std::string> expected;
  } cases[] = {
      {"exit", RunEventKind::Exit, std::nullopt, true, {"close recordings", "save window state"}},
      {"outside request while recording", RunEventKind::ExitRequested, std::nullopt, true, {"prevented", "quit flow"}},
      {"outside request while idle", RunEventKind::ExitRequested, std::nullopt, false, {}},
      {"own request while recording", RunEventKind::ExitRequested, 0, true, {}},
      {"reopen", RunEventKind::Reopen, std::nullopt, false, {"expand"}},
      {"ready", RunEventKind::Ready, std::nullopt, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> log;
    const RunEventHooks hooks{
        .close_recordings = [&] { log.push_back("close recordings"); },
        .save_window_state = [&] { log.push_back("save window state"); },
        .is_recording = [&] { return c.recording; },
        .begin_quit_flow = [&] { log.push_back("quit flow"); },
        .expand_main_window = [&] { log.push_back("expand"); },
    };
    on_run_event({.kind = c.kind, .exit_code = c.code, .prevent_exit = [&] { log.push_back("prevented"); }}, hooks);
    EXPECT_EQ(log, c.expected);
  }
}

}  // namespace
}  // namespace tovarin
