#include "platform/linux/move_drag.h"

#include <gdk/gdkx.h>

#include <cmath>

#include "platform/linux/seat_pointer.h"

namespace tovarin::platform::gtk {

namespace {

constexpr guint kWatchMs = 30;
// A move lasts as long as the user holds the button; ten minutes bounds the
// watch should a release never be seen.
constexpr int kWatchTicks = 20000;

struct MoveWatch {
  GtkWidget* view;
  guint button;
  std::function<void()> done;
  int ticks = 0;
};

// The release the window manager kept, delivered to the view as if it had
// come from the X server.
void send_missed_release(GtkWidget* view, guint button) {
  GdkWindow* target = gtk_widget_get_window(view);
  if (target == nullptr || !gtk_widget_get_realized(view)) return;
  GdkDevice* pointer = pointer_of(view);
  double x = 0;
  double y = 0;
  double x_root = 0;
  double y_root = 0;
  GdkModifierType mask{};
  gdk_window_get_device_position_double(target, pointer, &x, &y, &mask);
  gdk_device_get_position_double(pointer, nullptr, &x_root, &y_root);

  GdkEvent* event = gdk_event_new(GDK_BUTTON_RELEASE);
  event->button.window = GDK_WINDOW(g_object_ref(target));
  event->button.send_event = TRUE;
  event->button.time = GDK_IS_X11_WINDOW(target) ? gdk_x11_get_server_time(target) : GDK_CURRENT_TIME;
  event->button.x = x;
  event->button.y = y;
  event->button.x_root = x_root;
  event->button.y_root = y_root;
  event->button.button = button;
  // A release carries the state from before it: the button still held.
  constexpr guint kAllButtons =
      GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK | GDK_BUTTON4_MASK | GDK_BUTTON5_MASK;
  const guint held = button >= 1 && button <= 5 ? (GDK_BUTTON1_MASK << (button - 1)) : 0;
  event->button.state = (mask & ~kAllButtons) | held;
  gdk_event_set_device(event, pointer);
  gdk_event_set_source_device(event, pointer);
  gtk_widget_event(view, event);
  gdk_event_free(event);
}

}  // namespace

void begin_move_drag(GtkWindow* window, GtkWidget* view, const PointerPress& press, std::function<void()> done) {
  gtk_window_begin_move_drag(window, static_cast<gint>(press.button), static_cast<gint>(std::lround(press.x_root)),
                             static_cast<gint>(std::lround(press.y_root)), press.time);
  g_object_ref(view);
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, kWatchMs,
      [](gpointer data) -> gboolean {
        auto* watch = static_cast<MoveWatch*>(data);
        GdkModifierType mask{};
        gdk_window_get_device_position(gdk_get_default_root_window(), pointer_of(watch->view), nullptr, nullptr,
                                       &mask);
        constexpr int kButtons = GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK;
        if ((mask & kButtons) != 0 && ++watch->ticks < kWatchTicks) return G_SOURCE_CONTINUE;
        send_missed_release(watch->view, watch->button);
        watch->done();
        return G_SOURCE_REMOVE;
      },
      new MoveWatch{view, press.button, std::move(done)},
      [](gpointer data) {
        auto* watch = static_cast<MoveWatch*>(data);
        g_object_unref(watch->view);
        delete watch;
      });
}

}  // namespace tovarin::platform::gtk
