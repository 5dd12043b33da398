#include "platform/linux/dialog_placement.h"

#include <algorithm>
#include <optional>

namespace tovarin::platform::gtk {

namespace {

// A title bar and thin borders, what most window managers draw, until the
// real frame is known.
constexpr FrameAround kFrameGuess{4, 4, 32, 4};

GdkMonitor* monitor_of_parent(GtkWindow* parent, GtkWindow* dialog) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(dialog));
  GdkWindow* window = parent != nullptr ? gtk_widget_get_window(GTK_WIDGET(parent)) : nullptr;
  GdkMonitor* monitor = window != nullptr ? gdk_display_get_monitor_at_window(display, window) : nullptr;
  if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  return monitor;
}

DialogRect centred_on(GtkWindow* parent, int w, int h, const DialogRect& area) {
  DialogRect want{area.x + (area.w - w) / 2, area.y + (area.h - h) / 2, w, h};
  if (parent != nullptr && gtk_widget_get_mapped(GTK_WIDGET(parent))) {
    int px = 0;
    int py = 0;
    int pw = 0;
    int ph = 0;
    gtk_window_get_position(parent, &px, &py);
    gtk_window_get_size(parent, &pw, &ph);
    want.x = px + (pw - w) / 2;
    want.y = py + (ph - h) / 2;
  }
  return want;
}

std::optional<DialogRect> work_area(GtkWindow* dialog, GtkWindow* parent) {
  GdkMonitor* monitor = monitor_of_parent(parent, dialog);
  if (monitor == nullptr) return std::nullopt;
  GdkRectangle work{};
  gdk_monitor_get_workarea(monitor, &work);
  return DialogRect{work.x, work.y, work.width, work.height};
}

void place(GtkWindow* dialog, const DialogRect& want, const FrameAround& frame, const DialogRect& area) {
  const DialogRect fitted = fit_dialog(want, frame, area);
  if (fitted.w != want.w || fitted.h != want.h) gtk_window_resize(dialog, fitted.w, fitted.h);
  // The place asked for is the frame's top left corner.
  gtk_window_move(dialog, fitted.x - frame.left, fitted.y - frame.top);
}

// The window manager may place a dialog itself when it maps it, and only then
// is its frame known: until the dialog, frame and all, lies on the work area,
// each new place or size it reports is fitted again, a few times at most.
struct Placing {
  GtkWindow* parent;
  int tries = 0;
};
constexpr int kMaxRefits = 3;

// The frame the window manager says it drew (_NET_FRAME_EXTENTS, in pixels),
// or the title bar guessed when it says nothing.
FrameAround frame_of(GdkWindow* window) {
  GdkAtom type = GDK_NONE;
  gint format = 0;
  gint length = 0;
  guchar* data = nullptr;
  FrameAround frame = kFrameGuess;
  if (gdk_property_get(window, gdk_atom_intern_static_string("_NET_FRAME_EXTENTS"),
                       gdk_atom_intern_static_string("CARDINAL"), 0, 4, false, &type, &format, &length, &data) &&
      format == 32 && length == static_cast<gint>(4 * sizeof(gulong))) {
    // Format 32 properties come as longs.
    const auto* v = reinterpret_cast<const gulong*>(data);
    const int scale = std::max(1, gdk_window_get_scale_factor(window));
    frame = {static_cast<int>(v[0]) / scale, static_cast<int>(v[1]) / scale, static_cast<int>(v[2]) / scale,
             static_cast<int>(v[3]) / scale};
  }
  g_free(data);
  return frame;
}

gboolean on_configured(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
  auto* placing = static_cast<Placing*>(data);
  GdkWindow* window = gtk_widget_get_window(widget);
  if (window == nullptr || !gtk_widget_get_mapped(widget)) return false;
  const auto area = work_area(GTK_WINDOW(widget), placing->parent);
  if (!area) return false;
  int x = 0;
  int y = 0;
  gdk_window_get_origin(window, &x, &y);
  const int w = gdk_window_get_width(window);
  const int h = gdk_window_get_height(window);
  const FrameAround frame = frame_of(window);
  const bool inside = x - frame.left >= area->x && y - frame.top >= area->y &&
                      x + w + frame.right <= area->x + area->w && y + h + frame.bottom <= area->y + area->h;
  if (inside || ++placing->tries > kMaxRefits) {
    g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(&on_configured), data);
    return false;
  }
  place(GTK_WINDOW(widget), {x, y, w, h}, frame, *area);
  return false;
}

}  // namespace

DialogRect fit_dialog(const DialogRect& want, const FrameAround& frame, const DialogRect& area) {
  DialogRect out = want;
  out.w = std::max(1, std::min(want.w, area.w - frame.left - frame.right));
  out.h = std::max(1, std::min(want.h, area.h - frame.top - frame.bottom));
  // The frame's left and top edges, kept inside the area, the far edges first.
  const int left = std::max(area.x, std::min(want.x - frame.left, area.x + area.w - frame.left - out.w - frame.right));
  const int top = std::max(area.y, std::min(want.y - frame.top, area.y + area.h - frame.top - out.h - frame.bottom));
  out.x = left + frame.left;
  out.y = top + frame.top;
  return out;
}

void keep_dialog_on_parent_screen(GtkWindow* dialog, GtkWindow* parent) {
  const auto area = work_area(dialog, parent);
  if (!area) return;
  int w = 0;
  int h = 0;
  gtk_window_get_size(dialog, &w, &h);
  place(dialog, centred_on(parent, w, h, *area), kFrameGuess, *area);
  g_signal_connect_data(dialog, "configure-event", G_CALLBACK(on_configured), new Placing{parent},
                        [](gpointer data, GClosure*) { delete static_cast<Placing*>(data); },
                        static_cast<GConnectFlags>(0));
}

}  // namespace tovarin::platform::gtk
