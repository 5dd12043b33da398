// The main window as the destination of file drags (text/uri-list, copy
// only), in place of its web view, which would otherwise navigate to a file
// dropped on it.
//
// GTK 3 reports no separate enter: the first motion after the start or after
// a leave is the enter, and the dragged list is asked for there. GTK reports
// a leave just before every drop, so a leave is held back until the main loop
// is idle again and a drop that follows cancels it.
//
// Thread affinity: main thread only.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell.h"

typedef struct _GtkWidget GtkWidget;

namespace tovarin::platform::gtk {

struct DroppedUris {
  std::vector<std::string> paths;
  // Parallel to `paths`: a file:// URI of another host.
  std::vector<bool> foreign;
};

// The files of a text/uri-list: file URIs only (others are skipped), in
// order. A URI naming a host other than the empty one, "localhost" or
// `this_host` gives its path marked foreign: it is not this computer's file
// of that path.
DroppedUris dropped_files(std::string_view uri_list, std::string_view this_host);

// Makes `window` the drag destination and `web_view` none; events go to
// `deliver` as DragEnter, DragDrop (with paths) and DragLeave.
void install_drop_target(GtkWidget* window, GtkWidget* web_view, std::function<void(const WindowEvent&)> deliver);

}  // namespace tovarin::platform::gtk
