// The application handle: the shell the running application was built on,
// for code that emits events or reaches windows from outside a command (the
// uploader, the quit flow, the tray). Set once by the composition root before
// the event loop starts; tests set a fake.
#pragma once

#include "platform/shell.h"

namespace tovarin::platform {

// Any thread. Null before the application is built (and in the PDF-text mode).
Shell* app_shell();
void set_app_shell(Shell* shell);

}  // namespace tovarin::platform
