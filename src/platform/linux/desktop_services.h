// Small services of the desktop the page cannot reach itself: the clipboard
// and opening a link with the user's default application.
//
// Thread affinity: main thread, with the display open.
#pragma once

#include <string>

#include "platform/shell.h"

namespace tovarin::platform::gtk {

// Puts UTF-8 text on the CLIPBOARD selection and asks the clipboard manager
// to keep it after the program ends. On failure the clipboard keeps what it
// had (it is never cleared first).
Status set_clipboard_text(const std::string& text);

// Opens `uri` with the default application for its scheme (GIO's lookup of
// the user's mimeapps.list and desktop files), with a launch context that
// carries the X server time so the application may take the focus. The
// answer is known only once the launch is: no handler, or a handler that
// cannot be started, is an error.
Status open_uri_with_default_application(const std::string& uri);

}  // namespace tovarin::platform::gtk
