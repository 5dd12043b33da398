/*
 * Polls the pointer on a main-loop timer during an edge or corner drag and turns its travel since
 * the press into panel frames. follow_resize_drag copies its inputs into a heap ResizeFollow that
 * the timer owns; each tick reads the pointer, asks for a frame if it moved, and stops once the
 * button is up. Frames are computed from the start frame, not from the previous one, so clamping
 * or a late tick leaves no error behind.
 */
#include "platform/linux/resize_drag.h"

#include <algorithm>
#include <string>

#include "platform/linux/seat_pointer.h"

namespace tovarin::platform::gtk {

namespace {

constexpr double kMinWidth = 320;
constexpr double kMinHeight = 420;
constexpr guint kFollowMs = 15;
// Ten minutes bounds the watch should a release never be seen.
constexpr int kFollowTicks = 40000;

struct Edges {
  bool top = false;
  bool bottom = false;
  bool left = false;
  bool right = false;
};

std::optional<Edges> edges_of(std::string_view d) {
  if (d == "North") return Edges{.top = true};
  if (d == "South") return Edges{.bottom = true};
  if (d == "East") return Edges{.right = true};
  if (d == "West") return Edges{.left = true};
  if (d == "NorthEast") return Edges{.top = true, .right = true};
  if (d == "NorthWest") return Edges{.top = true, .left = true};
  if (d == "SouthEast") return Edges{.bottom = true, .right = true};
  if (d == "SouthWest") return Edges{.bottom = true, .left = true};
  return std::nullopt;
}

struct ResizeFollow {
  GtkWidget* view;
  PointerPress press;
  PanelRect start;
  std::string direction;
  std::function<void(const PanelRect&)> ask;
  std::function<void()> done;
  double last_x;
  double last_y;
  int ticks = 0;
};

gboolean follow_tick(gpointer data) {
  auto* f = static_cast<ResizeFollow*>(data);
  GdkDevice* pointer = pointer_of(f->view);
  double x = 0;
  double y = 0;
  GdkModifierType mask{};
  gdk_device_get_position_double(pointer, nullptr, &x, &y);
  gdk_window_get_device_position(gdk_get_default_root_window(), pointer, nullptr, nullptr, &mask);
  // last_x and last_y begin at the press, so a press without travel asks for nothing. Moving is
  // handled before the button check, so the last tick can still ask for a frame.
  if (x != f->last_x || y != f->last_y) {
    f->last_x = x;
    f->last_y = y;
    if (auto frame = frame_after_drag(f->start, f->direction, x - f->press.x_root, y - f->press.y_root))
      f->ask(*frame);
  }
  // Button masks are consecutive bits: button 3 gives GDK_BUTTON1_MASK << 2, which is
  // GDK_BUTTON3_MASK. A button outside 1 to 5 gives 0 and ends the watch on its first tick.
  const guint held = f->press.button >= 1 && f->press.button <= 5 ? (GDK_BUTTON1_MASK << (f->press.button - 1)) : 0;
  if ((mask & held) != 0 && ++f->ticks < kFollowTicks) return G_SOURCE_CONTINUE;
  f->done();
  return G_SOURCE_REMOVE;
}

}  // namespace

std::optional<PanelRect> frame_after_drag(const PanelRect& start, std::string_view direction, double dx, double dy) {
  const auto edges = edges_of(direction);
  if (!edges) return std::nullopt;
  PanelRect r = start;
  if (edges->right) r.w = std::max(kMinWidth, start.w + dx);
  // The width is clamped first and x derived from it, which keeps the right edge fixed. From x 100
  // and w 400, dx 150 gives w 320 rather than 250, and x 180; the right edge stays at 500.
  if (edges->left) {
    r.w = std::max(kMinWidth, start.w - dx);
    r.x = start.x + start.w - r.w;
  }
  if (edges->bottom) r.h = std::max(kMinHeight, start.h + dy);
  if (edges->top) {
    r.h = std::max(kMinHeight, start.h - dy);
    r.y = start.y + start.h - r.h;
  }
  return r;
}

void follow_resize_drag(GtkWidget* view, const PointerPress& press, const PanelRect& start,
                        std::string_view direction, std::function<void(const PanelRect&)> ask,
                        std::function<void()> done) {
  // Held until the timer's destroy callback, so the view stays valid for each tick.
  g_object_ref(view);
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, kFollowMs, &follow_tick,
      new ResizeFollow{view, press, start, std::string(direction), std::move(ask), std::move(done), press.x_root,
                       press.y_root},
      [](gpointer data) {
        auto* f = static_cast<ResizeFollow*>(data);
        g_object_unref(f->view);
        delete f;
      });
}

}  // namespace tovarin::platform::gtk
