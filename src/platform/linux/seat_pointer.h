// The pointer of the seat a widget's display belongs to: the one the
// window drags follow.
#pragma once

#include <gtk/gtk.h>

namespace tovarin::platform::gtk {

inline GdkDevice* pointer_of(GtkWidget* widget) {
  return gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(widget)));
}

}  // namespace tovarin::platform::gtk
