// What the shell suite's check programs share: a line per check ("ok: ..."
// or "FAIL: ...", which suite.sh counts and shows) and running GTK's main
// loop until a condition holds.
#pragma once

#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

namespace tovarin::shell_check {

inline int failures = 0;

inline void check(bool ok, const std::string& what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAIL", what.c_str());
  if (!ok) ++failures;
}

// Runs the loop until `done` holds or `seconds` pass.
inline bool pump_until(const std::function<bool()>& done, int seconds = 5) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    while (gtk_events_pending()) gtk_main_iteration_do(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace tovarin::shell_check
