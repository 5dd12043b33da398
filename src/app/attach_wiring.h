// The attachments on the desktop: the main window's file drags feed the drop
// arm, and `pick_attachments` shows the toolkit's file dialog.
#pragma once

#include "ipc/dispatcher.h"
#include "platform/shell.h"

namespace tovarin {

void register_attach_commands(Dispatcher& dispatcher);

// Main thread: the drag-and-drop arm of the main window's event handler.
// False for events of other kinds.
bool on_main_window_file_drag(const platform::WindowEvent& event);

// Any thread: a file dialog of `pick_attachments` is shown or about to be.
bool attachment_picker_open();

}  // namespace tovarin
