// Checks of the GTK backend on a real X server (run by suite.sh under Xvfb
// with a window manager): window frames set and read back in both units,
// the size and move events, size limits, monitors, main-thread dispatch from
// other threads, and the exit path with its run events.
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/linux/gtk_shell.h"
#include "util/log.h"
#include "gtk_check.h"

using namespace tovarin;
using namespace tovarin::platform;
using tovarin::shell_check::check;
using tovarin::shell_check::failures;
using tovarin::shell_check::pump_until;

namespace {

// These two put the measured value into the check messages, such as 360x540 for a size and 200,150
// for a position.
std::string text(PhysicalSize s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }
std::string text(PhysicalPosition p) { return std::to_string(p.x) + "," + std::to_string(p.y); }

// Finds the GTK window behind the shell's Window by its title, for the calls that need the
// toolkit's own object. Returns null when no toplevel has that title; g_strcmp0 accepts a window
// without one.
GtkWindow* find_window() {
  GtkWindow* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l != nullptr; l = l->next) {
    if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(l->data)), "Backend check") == 0) found = GTK_WINDOW(l->data);
  }
  // Frees the list only; the windows in it still belong to GTK.
  g_list_free(toplevels);
  return found;
}

// Where the X server has the window, not the place the program asked for.
PhysicalPosition frame_on_screen(GtkWindow* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  // A widget that is not realized has no GdkWindow yet. The answer -1,-1 matches no place asked
  // for below, so a wait on it simply goes on.
  if (gdk_window == nullptr) return {-1, -1};
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk_window, &frame);
  return {frame.x, frame.y};
}

}  // namespace

int main() {
  AppContext context;
  context.product_name = "Backend check";
  context.identifier = "app.tovarin.backend-check";
  WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Backend check";
  // The later checks build on this start: hidden until show(), without decorations so that no
  // frame adds to the sizes, and not resizable by the user.
  main.width = 64;
  main.height = 64;
  main.visible = false;
  main.decorations = false;
  main.resizable = false;
  context.windows.push_back(main);

  // Commands play no part in these checks, so any that arrives is answered with an error.
  auto created = gtk::GtkShell::create(context, [](std::string, Json, std::string, Reply reply) {
    reply(std::unexpected("no commands here"));
  });
  if (!created) {
    std::printf("FAIL: shell: %s\n", created.error().c_str());
    return 1;
  }
  // Refers to the shell that created owns, which stays alive until main returns.
  gtk::GtkShell& shell = **created;
  if (auto made = shell.create_windows(); !made) {
    std::printf("FAIL: windows: %s\n", made.error().c_str());
    return 1;
  }
  Window& window = *shell.window("main");
  check(shell.window("other") == nullptr, "an unknown label finds no window");

  // Filled by the window's handler in order of arrival; last() searches it from the end.
  std::vector<WindowEvent> events;
  // Asks for a close the way a window manager does, so the window may refuse it. The window is
  // looked up again on each call.
  auto close_window = [] { gtk_window_close(find_window()); };
  window.set_event_handler([&](const WindowEvent& e) {
    events.push_back(e);
    // The window's handler decides what a close means. Without a handler, a
    // close is an exit request without a code: the handler is taken away
    // (from a queued task, not from inside itself) and the window closed again.
    if (e.kind == WindowEventKind::CloseRequested) {
      // The detour through a thread matters: a task posted on the main thread runs at once, so
      // posting from here would remove the handler while it is still running.
      std::thread([&] {
        shell.run_on_main_thread([&] {
          window.set_event_handler(nullptr);
          close_window();
        });
      }).detach();
    }
  });
  auto last = [&](WindowEventKind kind) -> const WindowEvent* {
    // Newest first, because the same kind arrives many times and the waits below want the latest
    // size or place.
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
      if (it->kind == kind) return &*it;
    }
    return nullptr;
  };

  std::vector<RunEventKind> run_events;
  std::vector<std::optional<int>> requested_codes;
  std::vector<std::string> log;
  // The line is only a view, so it is copied into a string that can be searched after the run.
  set_log_sink([&log](std::string_view line) { log.emplace_back(line); });
  // Blocks until the program exits and gives back the exit code. The first callback does the
  // window and thread checks, the second follows the run events and steers the exit.
  auto ran = shell.run(
      [&]() -> Status {
        // Frames: set in points, read back in pixels, told by events.
        check(!window.is_visible(), "the window starts hidden");
        GtkWindow* gtk_window = find_window();
        bool map_arrived = false;
        // Connected before show(), so the event cannot be missed. The swapped form passes the
        // flag's address as the first argument, and FALSE lets other handlers see the event too.
        g_signal_connect_swapped(gtk_window, "map-event", G_CALLBACK(+[](bool* arrived) {
                                   *arrived = true;
                                   return FALSE;
                                 }),
                                 &map_arrived);
        (void)window.set_position({100, 120});
        (void)window.show();
        // The toolkit counts the window as mapped before the X server has
        // mapped it; a place asked for in between is the one it ends at.
        pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(gtk_window)) != FALSE; });
        (void)window.set_position({130, 140});
        // Both conditions are needed: the position may already match before the map event, while
        // the window can still be moved. When the wait runs out, placed is false and the check
        // fails.
        const bool placed =
            pump_until([&] { return map_arrived && frame_on_screen(gtk_window) == PhysicalPosition{130, 140}; });
        check(placed, "a shown window stands at the place asked for last: " + text(frame_on_screen(gtk_window)));
        check(window.is_visible(), "the window is visible after show");

        (void)window.set_size({360, 540});
        // The request and its effect are separated by a round trip to the X server, so the loop is
        // pumped until the event reports the size.
        const bool resized = pump_until([&] {
          auto* e = last(WindowEventKind::Resized);
          return e != nullptr && e->size == PhysicalSize{360, 540};
        });
        check(resized, "a window the user may not resize still takes the program's size (Resized 360x540)");
        check(window.outer_size() == PhysicalSize{360, 540}, "outer size reads 360x540: " + text(*window.outer_size()));

        (void)window.set_position({200, 150});
        const bool moved = pump_until([&] {
          auto* e = last(WindowEventKind::Moved);
          return e != nullptr && e->position == PhysicalPosition{200, 150};
        });
        check(moved, "a move is reported as Moved 200,150");
        // The event and the getter are separate paths to the same position, so both are compared.
        check(window.outer_position() == PhysicalPosition{200, 150},
              "outer position reads 200,150: " + text(*window.outer_position()));
        (void)window.set_position_px({210, 160});
        // At scale factor 1, points and pixels are the same numbers, so 210,160 must read back
        // unchanged.
        const bool px = pump_until([&] { return window.outer_position() == PhysicalPosition{210, 160}; });
        check(px, "a move in pixels lands at 210,160");

        (void)window.set_resizable(true);
        (void)window.set_min_size(LogicalSize{320, 420});
        (void)window.set_size({100, 100});
        // The window is 360x540 before this. Asking for 100x100 has to shrink it, but only to the
        // limit: 100 becomes 320 wide and 420 high. An ignored request would leave 360x540.
        const bool held = pump_until([&] { return window.outer_size() == PhysicalSize{320, 420}; });
        check(held, "the minimum size holds against a smaller request: " + text(*window.outer_size()));
        (void)window.set_min_size(std::nullopt);
        (void)window.set_resizable(false);
        (void)window.set_size({64, 64});
        // The minimum was lifted first; with it still in force, 64x64 would end at 320x420 again.
        const bool orb = pump_until([&] { return window.outer_size() == PhysicalSize{64, 64}; });
        check(orb, "back to the 64x64 orb: " + text(*window.outer_size()));
        check(window.scale_factor() == 1.0, "scale factor 1 on the test screen");

        auto monitors = shell.available_monitors();
        check(monitors && monitors->size() == 1, "one monitor");
        // A failed check does not end the run, so the list is tested again before front() is used.
        if (monitors && !monitors->empty()) {
          const Monitor& m = monitors->front();
          check(m.size == PhysicalSize{1280, 800} && m.position == PhysicalPosition{0, 0},
                "monitor 1280x800 at 0,0: " + text(m.size) + " at " + text(m.position));
          // Panels may take space from the work area, so it is held to bounds and not to an exact
          // size.
          check(m.work_size.width > 0 && m.work_size.width <= 1280 && m.work_size.height <= 800,
                "work area inside the monitor: " + text(m.work_size));
          auto current = window.current_monitor();
          // Two layers: the outer one says whether the query worked, the inner one whether a
          // monitor was found.
          check(current && current->has_value() && (*current)->size == m.size, "the window's monitor is that one");
          auto primary = shell.primary_monitor();
          check(primary && primary->has_value(), "a primary monitor");
        }

        // Hints can be read back as applied.
        PanelHints hints = window.panel_hints();
        // Starts from the current hints, so that only this one changes.
        hints.keep_above = true;
        (void)window.apply_panel_hints(hints);
        check(window.panel_hints().keep_above, "panel hints read back as applied");

        // Tasks posted from other threads run on the main thread, each
        // thread's tasks in the order it posted them.
        std::mutex mutex;
        std::vector<std::pair<int, int>> order;
        std::atomic<bool> off_main{false};
        std::vector<std::thread> threads;
        // 4 threads with 200 tasks each give the 800 entries awaited below.
        for (int t = 0; t < 4; ++t) {
          threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
              // t and i are copied, because the posting loop has moved on by the time the task
              // runs. The rest is captured by reference and outlives the wait below.
              shell.run_on_main_thread([&, t, i] {
                if (!shell.on_main_thread()) off_main = true;
                std::lock_guard lock(mutex);
                order.emplace_back(t, i);
              });
            }
          });
        }
        // The main thread does not pump while it joins, so this works only because posting does
        // not wait for the task to run.
        for (auto& th : threads) th.join();
        bool ran_inline = false;
        // The flag is read straight after the call, with no pumping in between, so only an
        // immediate run can set it.
        shell.run_on_main_thread([&] { ran_inline = true; });
        check(ran_inline, "a task posted on the main thread runs at once");
        check(pump_until([&] {
                std::lock_guard lock(mutex);
                return order.size() == 800;
              }),
              "800 posted tasks ran");
        bool in_order = true;
        std::vector<int> next(4, 0);
        // next[t] is the number expected from thread t. The order 0:0, 1:0, 0:1 passes, since
        // threads may interleave; 0:1 before 0:0 fails, because next[0] is still 0.
        for (auto [t, i] : order) in_order = in_order && next[t]++ == i;
        check(in_order && !off_main, "posted tasks ran on the main thread in posting order");

        return {};
      },
      [&](const RunEvent& event) {
        run_events.push_back(event.kind);
        // The window manager's close, first told to the window's handler.
        if (event.kind == RunEventKind::Ready) close_window();
        if (event.kind == RunEventKind::ExitRequested) {
          // Stored before the branch, so the prevented request is listed as well as the one with
          // code 7.
          requested_codes.push_back(event.exit_code);
          // No code means the window was closed. That exit is prevented, and another thread then
          // asks for one with code 7, which passes this test and ends the run.
          if (!event.exit_code) {
            event.prevent_exit();
            std::thread([&shell] { shell.request_exit(7, "the check is done"); }).detach();
          }
        }
      });
  check(ran.has_value() && *ran == 7, "request_exit(7) from another thread ends the run with 7");
  // The sink refers to the local log, so it is removed before that goes away.
  set_log_sink(nullptr);
  // The whole line must match, and exactly once.
  check(std::count(log.begin(), log.end(), "exiting with status 7: the check is done") == 1,
        "the exit is logged once, with its status and reason");
  // Ready closes the window. The first close goes only to the window's handler and adds no run
  // event; the second, without a handler, is the first ExitRequested.
  const std::vector<RunEventKind> want = {RunEventKind::Ready, RunEventKind::ExitRequested,
                                          RunEventKind::ExitRequested, RunEventKind::Exit};
  check(last(WindowEventKind::CloseRequested) != nullptr, "a close reaches the window's handler");
  check(run_events == want, "run events: Ready, ExitRequested (close, prevented), ExitRequested (7), Exit");
  check(requested_codes == std::vector<std::optional<int>>{std::nullopt, 7},
        "the close carries no code, the program's request carries 7");
  check(window.is_visible(), "a prevented close leaves the window");
  std::printf("%s\n", failures == 0 ? "backend checks: all passed" : "backend checks: failures");
  // The exit status tells the calling script whether any check failed.
  return failures == 0 ? 0 : 1;
}
