// The file picker behind `pick_attachments`: one desktop file dialog at a
// time, shown on the main thread; the chosen files are read on the caller's
// (blocking) thread.
//
// Thread affinity: `pick` blocks and must run on a worker thread, never on
// the main thread, which shows the dialog. `FileDialog` is used on the main
// thread only. `is_open` may be called from any thread.
#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "attach/attachment_reader.h"

namespace tovarin {

using PickedPaths = std::expected<std::vector<std::string>, std::string>;

// The desktop's dialog for choosing files to open: files only, several at
// once, local files only, modal for the main window.
class FileDialog {
 public:
  virtual ~FileDialog() = default;
  // Shows the dialog. `done` is called exactly once on the main thread with
  // the chosen paths in the dialog's order (empty when the user cancelled),
  // or an error text; when the dialog is discarded without an answer,
  // `done` is destroyed without being called.
  virtual void open(std::function<void(PickedPaths)> done) = 0;
  // Brings the dialog being shown to the front with the keyboard; nothing
  // when none is shown.
  virtual void bring_to_front() = 0;
};

struct PickerHooks {
  // Runs the task on the main thread; false when it could not be posted
  // (the task is then destroyed without running).
  std::function<bool(std::function<void()>)> post_to_main;
  // Gives the keyboard back to the panel when it is expanded; called on the
  // main thread as the dialog closes.
  std::function<void()> dialog_closed;
  std::function<AttachmentBatch(const std::vector<std::string>&)> read;
};

class AttachmentPicker {
 public:
  AttachmentPicker(FileDialog& dialog, PickerHooks hooks);

  // The batch of the chosen files (empty when cancelled), or "busy" while an
  // earlier dialog is still shown (that dialog comes to the front), or
  // "picker_failed" when the dialog could not be shown or its answer was lost.
  std::expected<AttachmentBatch, std::string> pick();

  // A dialog is shown or about to be: clicks elsewhere must not collapse the
  // panel meanwhile.
  bool is_open() const { return open_.load(std::memory_order_acquire); }

 private:
  FileDialog& dialog_;
  PickerHooks hooks_;
  std::atomic<bool> open_{false};
};

}  // namespace tovarin
