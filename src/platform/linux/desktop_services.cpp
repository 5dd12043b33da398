#include "platform/linux/desktop_services.h"

#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

// Xlib names a macro Status; the shell interface has a type of that name.
#undef Status

namespace tovarin::platform::gtk {

namespace {

void give_text(GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
  const auto* text = static_cast<const std::string*>(data);
  gtk_selection_data_set_text(selection, text->data(), static_cast<gint>(text->size()));
}

void forget_text(GtkClipboard*, gpointer data) { delete static_cast<std::string*>(data); }

// The X server's time now, from a window of ours (the round trip GDK makes
// for it needs one of our windows); the current time when there is none.
guint32 x_server_time() {
  GList* toplevels = gtk_window_list_toplevels();
  guint32 time = GDK_CURRENT_TIME;
  for (GList* w = toplevels; w != nullptr; w = w->next) {
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(w->data));
    if (window != nullptr && GDK_IS_X11_WINDOW(window)) {
      time = gdk_x11_get_server_time(window);
      break;
    }
  }
  g_list_free(toplevels);
  return time;
}

}  // namespace

Status set_clipboard_text(const std::string& text) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(list, 0);
  gint count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  gtk_target_list_unref(list);
  auto* owned = new std::string(text);
  const gboolean taken = gtk_clipboard_set_with_data(clipboard, targets, static_cast<guint>(count), give_text,
                                                     forget_text, owned);
  if (taken) gtk_clipboard_set_can_store(clipboard, targets, count);
  gtk_target_table_free(targets, count);
  if (!taken) {
    delete owned;
    return std::unexpected(std::string("the clipboard refused the text"));
  }
  return {};
}

Status open_uri_with_default_application(const std::string& uri) {
  GdkAppLaunchContext* context = gdk_display_get_app_launch_context(gdk_display_get_default());
  gdk_app_launch_context_set_timestamp(context, x_server_time());
  GError* error = nullptr;
  const gboolean launched = g_app_info_launch_default_for_uri(uri.c_str(), G_APP_LAUNCH_CONTEXT(context), &error);
  g_object_unref(context);
  if (launched) return {};
  std::string text = error != nullptr ? error->message : "the link could not be opened";
  g_clear_error(&error);
  return std::unexpected(text);
}

}  // namespace tovarin::platform::gtk
