// Resizing the panel by an edge or corner, following the pointer itself.
//
// The page could compute each frame from its pointer events, but while the
// window moves under the pointer (a top or left edge being dragged) the web
// view's screen coordinates lag behind the window's new place, and its own
// synthetic moves after each layout carry them too: the frames asked for then
// swing back and forth and end far from the pointer. The X server's pointer
// position does not lag, so the shell follows it instead and asks for the
// frame the page would ask for: the edge opposite the dragged one stays, and
// the panel is never asked smaller than 320 × 420 points.
//
// Thread affinity: main thread.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <optional>
#include <string_view>

#include "platform/linux/move_drag.h"

namespace tovarin::platform::gtk {

// A frame in points.
struct PanelRect {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
};

// The frame a drag of (dx, dy) points from `start` by `direction` ("North",
// "SouthWest", ...) asks for; nothing for any other direction.
std::optional<PanelRect> frame_after_drag(const PanelRect& start, std::string_view direction, double dx, double dy);

// Follows `press` until its button is released (at most ten minutes): every
// 15 ms the pointer's place is read and, when it moved, `ask` gets the frame
// for its travel since the press. `direction` must be one frame_after_drag
// knows. Then `done` is called. The view keeps getting the pointer's events.
void follow_resize_drag(GtkWidget* view, const PointerPress& press, const PanelRect& start,
                        std::string_view direction, std::function<void(const PanelRect&)> ask,
                        std::function<void()> done);

}  // namespace tovarin::platform::gtk
