// The frame the program last asked of a window, standing in for the window's
// own report while an X11 window manager catches up.
//
// X11 window managers apply a size or position some time after it was asked
// for, and a configure notice of an earlier frame still in flight can make the
// toolkit settle on its old size (bounded by the window's new minimum) instead
// of the one asked for. So for a short while after the program sets the frame,
// the window answers the frame it asked for, and asks for the size again when
// the window reports another one.
//
// A new window is placed by the window manager, too: reports of its place
// before it is mapped, and after it until it stands at the place asked for
// again once mapped (or until the program asks for another place), are the
// manager's doing (keeping the window wholly on screen), never the user's
// moving it.
//
// Bookkeeping only, no toolkit calls, so it runs on a test clock. Thread
// affinity: main thread (with the window that owns it).
#pragma once

#include <chrono>
#include <optional>

#include "platform/shell.h"
#include "util/clock.h"

namespace tovarin::platform::gtk {

class AskedFrame {
 public:
  // How long the frame asked for stands in for the window's own report.
  static constexpr std::chrono::milliseconds kStandIn{1500};
  // How often a contradicted size is asked for again.
  static constexpr int kSizeRetries = 3;

  explicit AskedFrame(Clock& clock) : clock_(clock) {}

  // After the window was asked for this size (points) or place (pixels).
  void size_asked(LogicalSize size);
  void position_asked(PhysicalPosition position);

  // What to answer instead of the window's own frame, while it is fresh.
  std::optional<LogicalSize> size() const;
  std::optional<PhysicalPosition> position() const;

  // Any report of the window's place ends the stand-in: either it is the
  // place asked for, or the window manager put the window elsewhere.
  void moved_reported();
  // A size report, in points. Nothing when the report is to be passed on;
  // else the size to ask for again, and the report is dropped: it contradicts
  // the size just asked for and is not the user's doing.
  std::optional<LogicalSize> resized_reported(LogicalSize reported);

  // The window was mapped; the place asked for before, if any, was asked again.
  void mapped(std::optional<PhysicalPosition> asked_again);
  // Whether a report of the window's place is the window manager placing the
  // new window, to be kept from the logic. Call before moved_reported().
  bool placing(PhysicalPosition reported);

 private:
  struct PendingSize {
    LogicalSize size;
    Instant at;
    int retries = 0;
  };
  struct PendingPosition {
    PhysicalPosition position;
    Instant at;
  };
  bool fresh(Instant at) const;

  Clock& clock_;
  bool mapped_ = false;
  std::optional<PendingPosition> settling_;
  std::optional<PendingSize> size_;
  std::optional<PendingPosition> position_;
};

}  // namespace tovarin::platform::gtk
