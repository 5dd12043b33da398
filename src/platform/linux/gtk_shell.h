// The desktop backend of the shell: GTK 3 windows on X11, one WebKitGTK web
// view per window showing the embedded page from our own URI scheme, and the
// script bridge.
//
// Thread affinity: create, create_windows and run on the main thread (the
// thread that called create); the rest as documented in platform/shell.h.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/app_context.h"
#include "platform/bridge.h"
#include "platform/shell.h"

typedef struct _GtkWindow GtkWindow;

namespace tovarin::platform::gtk {

// The scheme the page is served from. It is not the deep-link scheme: a link
// from outside must never load a page into the window.
inline constexpr const char* kPageScheme = "tovarin-app";

class GtkShell : public Shell {
 public:
  // Initialises GTK on X11 (also under Wayland, through XWayland). Fails
  // when no display can be opened.
  static std::expected<std::unique_ptr<GtkShell>, std::string> create(const AppContext& context,
                                                                      CommandHandler commands);
  ~GtkShell() override;

  // Creates the windows of the context, hidden, and starts loading their pages.
  Status create_windows();

  // Runs `setup` (an error ends the run before the loop starts and is
  // returned), then the event loop, delivering run events to `on_run_event`.
  // Returns the exit code the loop ended with.
  std::expected<int, std::string> run(const std::function<Status()>& setup,
                                      std::function<void(const RunEvent&)> on_run_event);

  void run_on_main_thread(std::function<void()> task) override;
  bool on_main_thread() const override;
  void emit(std::string_view event, const Record& payload) override;
  Window* window(std::string_view label) override;
  // The toolkit's window of `label`, for dialogs that must be its children.
  GtkWindow* gtk_window(std::string_view label) const;
  bool is_active() const override;
  Result<std::vector<Monitor>> available_monitors() const override;
  Result<std::optional<Monitor>> primary_monitor() const override;
  void request_exit(int code, std::string reason) override;

  struct Impl;

 private:
  explicit GtkShell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovarin::platform::gtk
