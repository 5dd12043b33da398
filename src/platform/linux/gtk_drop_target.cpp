/*
 * Turns GTK's drag signals on a window into DragEnter, DragDrop and DragLeave events and a dragged
 * URI list into file paths. install_drop_target hangs one DropTarget on the window, and the signal
 * handlers share its flags. A motion or a drop asks for the list with gtk_drag_get_data; the
 * answer arrives later in on_data, which reads the flags to tell which of the two it belongs to.
 * The flag must therefore be set before the list is asked for. A leave waits in an idle callback,
 * which a new motion or a drop cancels.
 */
#include "platform/linux/gtk_drop_target.h"

#include <gtk/gtk.h>

namespace tovarin::platform::gtk {

namespace {

constexpr const char* kUriList = "text/uri-list";

// Host names compare without regard to ASCII case. The lengths are compared first because the
// views need not end in NUL, and because a prefix would otherwise count as equal.
bool same_host(std::string_view a, std::string_view b) {
  return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// A URI as its name is shown: %XX escapes decoded, except an escaped NUL or
// slash, which no file name holds (kept as written, the name shows what was
// dropped), and malformed escapes, which stay as they are.
std::string shown_uri(std::string_view uri) {
  std::string out;
  out.reserve(uri.size());
  for (size_t i = 0; i < uri.size(); ++i) {
    // Both digits must lie inside the text, so a trailing "%4" is copied as it stands. For "%41"
    // the digits are 4 and 1, giving 4 * 16 + 1 = 65, the letter A.
    const int hi = i + 2 < uri.size() && uri[i] == '%' ? g_ascii_xdigit_value(uri[i + 1]) : -1;
    const int lo = hi >= 0 ? g_ascii_xdigit_value(uri[i + 2]) : -1;
    if (lo >= 0) {
      const char decoded = static_cast<char>(hi * 16 + lo);
      if (decoded != '\0' && decoded != '/') {
        out.push_back(decoded);
        i += 2;
        continue;
      }
    }
    out.push_back(uri[i]);
  }
  return out;
}

// One drag destination: what GTK tells in pieces, put back together.
struct DropTarget {
  std::function<void(const WindowEvent&)> deliver;
  bool inside = false;         // an enter was delivered and no leave since
  bool awaiting_enter = false; // the list was asked for to tell the enter
  bool dropping = false;       // the list was asked for to tell the drop
  // Id of the idle callback that will tell the leave, 0 when none waits. The callback clears it as
  // it starts, so cancel_leave never removes a source that has already run.
  guint pending_leave = 0;

  void cancel_leave() {
    if (pending_leave != 0) g_source_remove(pending_leave);
    pending_leave = 0;
  }
  void tell(WindowEventKind kind, DroppedUris files = {}) {
    WindowEvent event{.kind = kind};
    event.paths = std::move(files.paths);
    event.foreign = std::move(files.foreign);
    deliver(event);
  }
};

GdkAtom uri_target(GtkWidget* widget, GdkDragContext* context) {
  return gtk_drag_dest_find_target(widget, context, nullptr);
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  auto* target = static_cast<DropTarget*>(data);
  // Back before the held-back leave ran: the drag never really left.
  target->cancel_leave();
  const GdkAtom uris = uri_target(widget, context);
  // Copy is the only action offered: the source never deletes what it gave.
  gdk_drag_status(context, uris != GDK_NONE ? GDK_ACTION_COPY : static_cast<GdkDragAction>(0), time);
  if (!target->inside) {
    target->inside = true;
    if (uris == GDK_NONE) {
      target->tell(WindowEventKind::DragEnter);
    } else {
      target->awaiting_enter = true;
      gtk_drag_get_data(widget, context, uris, time);
    }
  }
  // True claims the spot even for a drag without URIs; GTK then sends a leave for it, which ends
  // the state begun here.
  return true;
}

void on_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
  auto* target = static_cast<DropTarget*>(data);
  if (!target->inside || target->pending_leave != 0) return;
  target->pending_leave = g_idle_add(
      [](gpointer data) -> gboolean {
        auto* target = static_cast<DropTarget*>(data);
        target->pending_leave = 0;
        target->inside = false;
        // A list still on its way when the leave is told finds this flag off, so on_data does not
        // report an enter after its leave.
        target->awaiting_enter = false;
        target->tell(WindowEventKind::DragLeave);
        return G_SOURCE_REMOVE;
      },
      target);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  auto* target = static_cast<DropTarget*>(data);
  target->cancel_leave();
  const GdkAtom uris = uri_target(widget, context);
  // Nothing usable was dropped, yet the drag must still be finished for its source, and the
  // handler still gets its DragDrop, with no paths.
  if (uris == GDK_NONE) {
    gtk_drag_finish(context, false, false, time);
    target->inside = false;
    target->tell(WindowEventKind::DragDrop);
    return true;
  }
  target->dropping = true;
  gtk_drag_get_data(widget, context, uris, time);
  return true;
}

void on_data(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint time,
             gpointer data) {
  auto* target = static_cast<DropTarget*>(data);
  const guchar* bytes = gtk_selection_data_get_data(selection);
  const gint length = gtk_selection_data_get_length(selection);
  // A failed transfer has a negative length; it is read as an empty list, so a drop then finishes
  // as unsuccessful.
  const std::string_view list =
      bytes != nullptr && length > 0 ? std::string_view(reinterpret_cast<const char*>(bytes), length) : "";
  DroppedUris files = dropped_files(list, g_get_host_name());
  // The drop is tested first: an enter's list may still be on its way when the drop comes. The
  // first answer then completes the drop, and a later one finds both flags off and is ignored.
  if (target->dropping) {
    target->dropping = false;
    target->awaiting_enter = false;
    target->inside = false;
    // Finished without delete: a move the source asked for stays a copy.
    gtk_drag_finish(context, !files.paths.empty(), false, time);
    target->tell(WindowEventKind::DragDrop, std::move(files));
    return;
  }
  if (target->awaiting_enter && target->inside) {
    target->awaiting_enter = false;
    target->tell(WindowEventKind::DragEnter, std::move(files));
  }
}

}  // namespace

DroppedUris dropped_files(std::string_view uri_list, std::string_view this_host) {
  DroppedUris out;
  size_t at = 0;
  while (at < uri_list.size()) {
    size_t end = uri_list.find('\n', at);
    if (end == std::string_view::npos) end = uri_list.size();
    std::string_view line = uri_list.substr(at, end - at);
    // After a last line without a newline this lies one past the end, which stops the loop: for
    // "a\nb" it is 2, then 4 with a size of 3.
    at = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    // GLib needs a NUL-terminated string, which a view into the list is not.
    const std::string uri(line);
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(uri.c_str(), &host, nullptr);
    if (path != nullptr) {
      const std::string_view named = host != nullptr ? host : "";
      const bool local = named.empty() || same_host(named, "localhost") || same_host(named, this_host);
      out.paths.emplace_back(path);
      out.foreign.push_back(!local);
    } else {
      out.paths.push_back(shown_uri(line));
      out.foreign.push_back(true);
    }
    g_free(path);
    g_free(host);
  }
  return out;
}

void install_drop_target(GtkWidget* window, GtkWidget* web_view, std::function<void(const WindowEvent&)> deliver) {
  gtk_drag_dest_unset(web_view);
  GtkTargetEntry entry{const_cast<gchar*>(kUriList), 0, 0};
  gtk_drag_dest_set(window, static_cast<GtkDestDefaults>(0), &entry, 1, GDK_ACTION_COPY);
  auto* target = new DropTarget{std::move(deliver)};
  g_signal_connect(window, "drag-motion", G_CALLBACK(on_motion), target);
  g_signal_connect(window, "drag-leave", G_CALLBACK(on_leave), target);
  g_signal_connect(window, "drag-drop", G_CALLBACK(on_drop), target);
  g_signal_connect(window, "drag-data-received", G_CALLBACK(on_data), target);
  // The window owns the target. A leave still waiting is cancelled before the delete, since its
  // callback would use the freed target.
  g_object_set_data_full(G_OBJECT(window), "tovarin-drop-target", target, [](gpointer data) {
    auto* target = static_cast<DropTarget*>(data);
    target->cancel_leave();
    delete target;
  });
}

}  // namespace tovarin::platform::gtk
