// Moving a window by the pointer press in progress. The window manager takes
// the press over (_NET_WM_MOVERESIZE) and keeps the release to itself, so the
// web view would go on believing the button is held: its next press would
// then not start a new pointer gesture in the page. When the move ends, the
// view is given the release it missed.
//
// Thread affinity: main thread.
#pragma once

#include <gtk/gtk.h>

#include <functional>

namespace tovarin::platform::gtk {

struct PointerPress {
  guint button = 1;
  double x_root = 0;
  double y_root = 0;
  guint32 time = 0;
};

// Hands `press` to the window manager as a move of `window`, watches the
// pointer every 30 ms until no button is held (at most ten minutes), then
// sends `view` a release of the pressed button where the pointer is and
// calls `done`.
void begin_move_drag(GtkWindow* window, GtkWidget* view, const PointerPress& press, std::function<void()> done);

}  // namespace tovarin::platform::gtk
