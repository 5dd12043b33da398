// The quit flow: quitting must not lose a meeting. A quit request tells the
// page ("quit-requested"), which saves what it has and then calls `quit_now`;
// a watchdog ends the program anyway when the page never answers. A second
// request ends it at once. The exit itself, whatever started it, closes the
// recordings (run_events.h).
//
// Thread affinity: `begin` and `quit_now` on the main thread; the watchdog
// fires on its own thread and only requests the exit.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string_view>

#include "util/json.h"

namespace tovarin {

inline constexpr std::chrono::seconds kQuitWatchdogIdle{20};
inline constexpr std::chrono::seconds kQuitWatchdogRecording{120};

struct QuitHooks {
  std::function<bool()> main_window_exists;
  // A recording is live, starting or still finishing.
  std::function<bool()> is_recording;
  std::function<void()> expand_main_window;
  std::function<void(std::string_view event, const Record& payload)> emit;
  // Asks the shell to end the program with the code (always 0 here), giving
  // the reason for the exit's log line.
  std::function<void(int code, std::string_view reason)> request_exit;
  // Runs `fire` on a thread of its own after `delay`; false when the thread
  // cannot be started.
  std::function<bool(std::chrono::milliseconds delay, std::function<void()> fire)> start_watchdog;
};

// Starts the watchdog as the thread "tovarin-quit-watchdog", detached.
bool start_quit_watchdog_thread(std::chrono::milliseconds delay, std::function<void()> fire);

class QuitFlow {
 public:
  explicit QuitFlow(QuitHooks hooks) : hooks_(std::move(hooks)) {}

  // The one entry of every quit request (tray, Ctrl+Q, the window manager's
  // close on the orb, an exit request from outside while recording).
  void begin();
  // The page is done saving: end the program.
  void quit_now() { hooks_.request_exit(0, "quit asked; the page has put its work away"); }
  bool started() const { return started_.load(); }

 private:
  QuitHooks hooks_;
  // Set by the first request and never cleared: every later request exits.
  std::atomic<bool> started_{false};
};

}  // namespace tovarin
