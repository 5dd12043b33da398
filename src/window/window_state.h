// The shared window state: where the orb is, whether the window is the panel,
// the remembered panel size and the window-state folder.
//
// Each value has its own mutex and is locked only to copy or store values,
// never across a window call that waits or across file I/O. The one nesting:
// a window resize holds `orb_panel_state` while it takes `panel_size`, always
// in that order.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "util/clock.h"
#include "window/geometry.h"

namespace tovarin::window {


// A value behind its own mutex.
template <class T>
class Guarded {
 public:
  class Lock {
   public:
    Lock(std::mutex& m, T& v) : lock_(m), value_(&v) {}
    T& operator*() { return *value_; }
    T* operator->() { return value_; }

   private:
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  Lock lock() { return Lock(mutex_, value_); }
  T copy() {
    std::lock_guard guard(mutex_);
    return value_;
  }
  void store(T value) {
    std::lock_guard guard(mutex_);
    value_ = std::move(value);
  }

 private:
  std::mutex mutex_;
  T value_{};
};

struct OrbPanelState {
  std::optional<LogicalPosition> orb_pos;  // top-left of the orb; absent until known
  double placed_x = 0;           // the last position the program gave the window
  double placed_y = 0;
  std::optional<Instant> placed_at;  // set while an own move may still arrive
  // When the program last placed the window; unlike placed_at it is not
  // cleared by the move's echo, so a resize echo arriving later is still known.
  std::optional<Instant> last_placed_at;
  bool docked = false;
  uint8_t edge = 0;  // an OrbEdge value; meaningful only while docked
  bool expanded = false;
};

struct PanelSize {
  double width = 0;
  double height = 0;
};

class WindowState {
 public:
  explicit WindowState(Clock& clock = real_clock()) : clock_(clock) {}

  Instant now() const { return clock_.now(); }

  Guarded<OrbPanelState> orb_panel_state;
  // Absent means the default 360 × 540.
  Guarded<std::optional<PanelSize>> panel_size;
  // When the panel was last expanded; read by the click-elsewhere rule.
  Guarded<std::optional<Instant>> last_expand_at;
  // Where circle.json and panel.json live; absent when it could not be found.
  Guarded<std::optional<std::filesystem::path>> window_state_dir;
  // The last left press seen outside the application, in points.
  Guarded<std::optional<LogicalPosition>> mouse_down_point;

  // circle.json / panel.json must be written.
  std::atomic<bool> orb_dirty{false};
  std::atomic<bool> panel_dirty{false};

  // Held across the write of a temporary file and its rename, so the saver
  // thread and the exit save never write the same ".tmp" at once. Taken with
  // no other lock of this class held.
  std::mutex file_replace;

 private:
  Clock& clock_;
};

// The process-wide window state.
WindowState& window_state();

// True when less than `window` has passed since `since`, or the clock reads
// earlier than `since`.
bool within(Instant now, Instant since, std::chrono::milliseconds window);

}  // namespace tovarin::window
