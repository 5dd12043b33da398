// Where a dialog over the panel opens: whole, title bar and borders included,
// on the work area of the monitor the panel is on. GTK centres a transient
// dialog on its parent and gives it the size it had last or wants for its
// content, which on a small screen, or beside a panel near an edge, puts part
// of it past the screen's edge.
//
// Thread affinity: main thread.
#pragma once

#include <gtk/gtk.h>

namespace tovarin::platform::gtk {

// A rectangle in points.
struct DialogRect {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
};

// What the window manager draws around a dialog, in points.
struct FrameAround {
  int left = 0;
  int right = 0;
  int top = 0;
  int bottom = 0;
};

// The dialog's own rectangle (inside its frame) for a dialog of `want`
// (its size; its place centred on the parent) on `area`: no larger than the
// area leaves inside the frame, and moved the least that puts it, frame and
// all, inside the area.
DialogRect fit_dialog(const DialogRect& want, const FrameAround& frame, const DialogRect& area);

// Fits `dialog`, transient for `parent` and just shown, to the work area of
// the parent's monitor: at once with an allowance for a title bar, and again
// with the frame the window manager really drew, wherever it placed it.
void keep_dialog_on_parent_screen(GtkWindow* dialog, GtkWindow* parent);

}  // namespace tovarin::platform::gtk
