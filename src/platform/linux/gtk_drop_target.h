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
  // In the list's order: a file's path, or for an entry marked foreign the
  // text its name is shown from.
  std::vector<std::string> paths;
  // Parallel to `paths`: names no file of this computer; never read.
  std::vector<bool> foreign;
};

// The entries of a text/uri-list, one per URI in order (blank and comment
// lines skipped). A file URI of the empty host, "localhost" or `this_host`
// gives its local path. Every other URI is marked foreign, so that the page
// is told what was not attached: a file URI of another host gives its path
// (not this computer's file of that path); any other URI (a network share, a
// web address, a file URI whose path holds an escaped NUL or slash, which no
// local path can) gives itself with its escapes decoded, except those two,
// which stay as written.
DroppedUris dropped_files(std::string_view uri_list, std::string_view this_host);

// Makes `window` the drag destination and `web_view` none; events go to
// `deliver` as DragEnter, DragDrop (with paths) and DragLeave.
void install_drop_target(GtkWidget* window, GtkWidget* web_view, std::function<void(const WindowEvent&)> deliver);

}  // namespace tovarin::platform::gtk
