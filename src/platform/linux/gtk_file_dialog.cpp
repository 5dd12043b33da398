#include "platform/linux/gtk_file_dialog.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "platform/linux/dialog_placement.h"

namespace tovarin::platform::gtk {

struct GtkFileDialog::Showing {
  GtkFileDialog* owner;
  GtkFileChooserNative* chooser;
  GtkWindow* parent;
  std::function<void(PickedPaths)> done;
};

namespace {

guint32 x_server_time(GtkWindow* window) {
  GdkWindow* gdk_window = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
  if (gdk_window == nullptr) gdk_window = gdk_get_default_root_window();
  return GDK_IS_X11_WINDOW(gdk_window) ? gdk_x11_get_server_time(gdk_window) : GDK_CURRENT_TIME;
}

// GTK's own dialog behind the native chooser: the toplevel file chooser
// that is transient for the main window. None when the portal shows it.
GtkWindow* shown_dialog(GtkWindow* parent) {
  GtkWindow* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w != nullptr; w = w->next) {
    auto* window = GTK_WINDOW(w->data);
    if (GTK_IS_FILE_CHOOSER_DIALOG(window) && gtk_window_get_transient_for(window) == parent &&
        gtk_widget_get_visible(GTK_WIDGET(window))) {
      found = window;
    }
  }
  g_list_free(windows);
  return found;
}

// A key whose press moved the focus to a field the dialog has only just made
// ("/" opens the location field) is released before that field is realized;
// GTK would hand the release to it and warn. The field never saw the press, so
// the release is for nobody.
gboolean drop_release_for_unrealized_focus(GtkWidget* dialog, GdkEventKey*, gpointer) {
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(dialog));
  return focus != nullptr && !gtk_widget_get_realized(focus);
}

// A dialog presented with the current-time placeholder counts as stolen focus
// for window managers that prevent focus stealing; the server's own time is a
// real user time.
void present(GtkWindow* parent) {
  if (GtkWindow* dialog = shown_dialog(parent)) gtk_window_present_with_time(dialog, x_server_time(dialog));
}

std::vector<std::string> chosen_paths(GtkFileChooser* chooser) {
  std::vector<std::string> paths;
  GSList* names = gtk_file_chooser_get_filenames(chooser);
  for (GSList* n = names; n != nullptr; n = n->next) {
    if (n->data != nullptr) paths.emplace_back(static_cast<const char*>(n->data));
  }
  g_slist_free_full(names, g_free);
  return paths;
}

}  // namespace

void GtkFileDialog::open(std::function<void(PickedPaths)> done) {
  if (showing_ != nullptr) {
    // The picker lets one dialog open at a time; an overlap is a lost answer.
    done(std::unexpected(std::string("picker_failed")));
    return;
  }
  GtkWindow* parent = parent_ ? parent_() : nullptr;
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new("Attach files", parent, GTK_FILE_CHOOSER_ACTION_OPEN, "_Attach", "_Cancel");
  auto* file_chooser = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_select_multiple(file_chooser, true);
  gtk_file_chooser_set_local_only(file_chooser, true);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), true);
  showing_ = new Showing{this, chooser, parent, std::move(done)};
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
                     auto* showing = static_cast<Showing*>(data);
                     // Escape, Cancel and closing the dialog choose nothing.
                     std::vector<std::string> paths;
                     if (response == GTK_RESPONSE_ACCEPT) paths = chosen_paths(GTK_FILE_CHOOSER(dialog));
                     showing->owner->showing_ = nullptr;
                     auto done = std::move(showing->done);
                     g_object_unref(showing->chooser);
                     delete showing;
                     done(std::move(paths));
                   }),
                   showing_);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  if (GtkWindow* dialog = shown_dialog(parent)) {
    keep_dialog_on_parent_screen(dialog, parent);
    g_signal_connect(dialog, "key-release-event", G_CALLBACK(drop_release_for_unrealized_focus), nullptr);
  }
  present(parent);
}

void GtkFileDialog::bring_to_front() {
  if (showing_ != nullptr) present(showing_->parent);
}

}  // namespace tovarin::platform::gtk
