// The desktop's open-file dialog (GtkFileChooserNative: GTK's own dialog, or
// the desktop portal's when the program runs sandboxed), modal for the main
// window and presented with the X server's time so that it gets the keyboard
// even though the panel never activates itself.
//
// Thread affinity: main thread only.
#pragma once

#include <functional>

#include "attach/picker.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _GtkFileChooserNative GtkFileChooserNative;

namespace tovarin::platform::gtk {

class GtkFileDialog : public FileDialog {
 public:
  // `parent` answers the main window (or nullptr) when a dialog opens.
  explicit GtkFileDialog(std::function<GtkWindow*()> parent) : parent_(std::move(parent)) {}

  void open(std::function<void(PickedPaths)> done) override;
  void bring_to_front() override;

 private:
  struct Showing;
  std::function<GtkWindow*()> parent_;
  Showing* showing_ = nullptr;
};

}  // namespace tovarin::platform::gtk
