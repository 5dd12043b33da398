/*
 * Connects the attachment code to the running shell. Drag events of the main window are translated
 * and fed to one drop arm, whose events go out to the page through the shell; `pick_attachments`
 * runs one picker over the GTK file dialog. Both objects are made on first use, shared by later
 * calls and not deleted. They look the shell up at each use instead of keeping a pointer to it.
 */
#include "app/attach_wiring.h"

#include "attach/drops.h"
#include "attach/picker.h"
#include "platform/app_handle.h"
#include "platform/linux/gtk_file_dialog.h"
#include "platform/linux/gtk_shell.h"
#include "window/window_state.h"

namespace tovarin {

namespace {

// An event raised while no shell is installed is dropped.
DropArm& drop_arm() {
  static auto* arm = new DropArm([](std::string_view event, const Record& payload) {
    if (platform::Shell* shell = platform::app_shell()) shell->emit(event, payload);
  });
  return *arm;
}

// Null when there is no shell or when the shell is not the GTK one. The dialog receives this
// function, not its result, so the window need not exist when the picker is built.
GtkWindow* main_gtk_window() {
  auto* shell = dynamic_cast<platform::gtk::GtkShell*>(platform::app_shell());
  return shell != nullptr ? shell->gtk_window("main") : nullptr;
}

AttachmentPicker& picker() {
  static auto* dialog = new platform::gtk::GtkFileDialog(main_gtk_window);
  static auto* value = new AttachmentPicker(
      *dialog, PickerHooks{
                   .post_to_main =
                       [](std::function<void()> task) {
                         platform::Shell* shell = platform::app_shell();
                         // False tells the picker that its task was not queued and will not run.
                         if (shell == nullptr) return false;
                         shell->run_on_main_thread(std::move(task));
                         return true;
                       },
                   // The keyboard goes back to the chat composer of an
                   // expanded panel.
                   .dialog_closed =
                       [] {
                         if (!window::window_state().orb_panel_state.copy().expanded) return;
                         platform::Shell* shell = platform::app_shell();
                         if (platform::Window* main = shell != nullptr ? shell->window("main") : nullptr) {
                           (void)main->set_focus();
                         }
                       },
                   .read = {},
               });
  return *value;
}

// No value for every other kind of event, which is how on_main_window_file_drag knows to answer
// false.
std::optional<DragKind> drag_kind(platform::WindowEventKind kind) {
  switch (kind) {
    case platform::WindowEventKind::DragEnter: return DragKind::Enter;
    case platform::WindowEventKind::DragOver: return DragKind::Over;
    case platform::WindowEventKind::DragDrop: return DragKind::Drop;
    case platform::WindowEventKind::DragLeave: return DragKind::Leave;
    default: return std::nullopt;
  }
}

}  // namespace

void register_attach_commands(Dispatcher& dispatcher) {
  dispatcher.register_body("pick_attachments", [](const CommandArgs&, const CallContext&) -> CommandResult {
    auto batch = picker().pick();
    if (!batch) return std::unexpected(batch.error());
    return to_record(*batch);
  });
}

bool on_main_window_file_drag(const platform::WindowEvent& event) {
  const auto kind = drag_kind(event.kind);
  if (!kind) return false;
  drop_arm().on_drag(*kind, DraggedFiles{event.paths, event.foreign});
  return true;
}

bool attachment_picker_open() { return picker().is_open(); }

}  // namespace tovarin
