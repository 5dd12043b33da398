/*
 * Splits quit requests into three cases: without a main window, or when a quit is already under
 * way, the exit is requested at once; otherwise the page is told and a timer armed to force the
 * exit. Nothing here waits for the page, so `begin` returns while the saving goes on.
 */
#include "app/quit_flow.h"

#include <thread>

#include "util/thread.h"

namespace tovarin {

bool start_quit_watchdog_thread(std::chrono::milliseconds delay, std::function<void()> fire) {
  auto thread = NamedThread::spawn("tovarin-quit-watchdog", kThreadStackBytes, [delay, fire = std::move(fire)] {
    std::this_thread::sleep_for(delay);
    fire();
  });
  if (!thread) return false;
  thread->detach();
  return true;
}

void QuitFlow::begin() {
  if (!hooks_.main_window_exists()) {
    hooks_.request_exit(0, "quit asked, with no main window");
    return;
  }
  // The flag is read and set in one step, so two requests can't both pass as the first.
  if (started_.exchange(true)) {
    hooks_.request_exit(0, "quit asked a second time");
    return;
  }
  const bool recording = hooks_.is_recording();
  if (recording) hooks_.expand_main_window();
  Record payload = Record::object();
  payload["recording"] = recording;
  hooks_.emit("quit-requested", payload);
  const std::chrono::milliseconds delay = recording ? kQuitWatchdogRecording : kQuitWatchdogIdle;
  // Without a watchdog the program still ends through `quit_now` or a second
  // request.
  (void)hooks_.start_watchdog(delay, [request_exit = hooks_.request_exit] {
    request_exit(0, "quit asked; the page did not put its work away in time");
  });
}

}  // namespace tovarin
