/*
 * Fills in the start-up steps and routes desktop events to the window logic. One Desktop object,
 * made on first use and never destroyed, holds what the callbacks share; they read its hooks when
 * they fire, so restore_window_state, which sets the hooks, has to run before events arrive.
 * Events of the main window pass the file drag handler, then the close and move handling here, and
 * the rest goes to handle_geometry_event. Tray errors and an unparsable shortcut are returned to
 * the caller, while a missing click monitor or a refused key grab is only logged.
 */
#include "window/linux/window_setup.h"

#include <cstdlib>
#include <memory>
#include <optional>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

#include "tovarin_settings.h"
#include "util/log.h"
#include "window/linux/desktop_summoners.h"
#include "window/orb_panel.h"
#include "window/state_files.h"
#include "window/summon.h"
#include "window/window_commands.h"

namespace tovarin::window::x11 {

namespace {

// Everything the desktop handlers need for the whole run.
struct Desktop {
  SummonHooks hooks;
  std::unique_ptr<Tray> tray;
  std::unique_ptr<OutsideClickMonitor> clicks;
  // The latest Moved event of a drag still in progress.
  std::optional<platform::PhysicalPosition> pending_move;
  // Id of the running timeout, 0 when there is none. on_main_window_event sets it and
  // deliver_pending_move clears it.
  guint pending_source = 0;
  std::function<bool(const platform::WindowEvent&)> on_file_drag;
};

Desktop& desktop() {
  static auto* d = new Desktop();
  return *d;
}

// Several hooks keep a reference to `shell`, so it must outlive the Desktop's use of them.
SummonHooks make_hooks(platform::Shell& shell, const WindowSetupOptions& options) {
  SummonHooks h;
  h.expand_main_window = [] { expand_installed_main_window(); };
  h.begin_quit_flow = options.begin_quit_flow ? options.begin_quit_flow : [&shell] { shell.request_exit(0, "quit asked"); };
  h.app_is_active = [&shell] { return shell.is_active(); };
  h.on_main_thread = [&shell] { return shell.on_main_thread(); };
  h.picker_open = options.picker_open ? options.picker_open : [] { return false; };
  h.emit_collapse_request = [&shell] {
    // False tells the caller that there is no `main` window and that no request was sent.
    if (!shell.window("main")) return false;
    shell.emit("collapse-request", Record(nullptr));
    return true;
  };
  return h;
}

bool primary_button_held() {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  // Without a pointer the button counts as released, so moves are handled at once instead of
  // waiting for a release that cannot be seen.
  if (!pointer) return false;
  GdkModifierType mask{};
  gdk_device_get_state(pointer, gdk_screen_get_root_window(gdk_screen_get_default()), nullptr, &mask);
  return (mask & GDK_BUTTON1_MASK) != 0;
}

// While the user still holds the button the window manager is moving the
// orb; it is docked where it is dropped, not under the pointer mid-drag.
gboolean deliver_pending_move(gpointer) {
  auto& d = desktop();
  if (primary_button_held()) return G_SOURCE_CONTINUE;
  // Id and position are cleared before on_moved(), which may move the window itself. The Moved
  // event from that must find no pending source, or it would be held for a timer that is going
  // away.
  d.pending_source = 0;
  const auto pos = d.pending_move;
  d.pending_move.reset();
  if (auto panel = main_orb_panel(); panel && pos) panel->on_moved({pos->x, pos->y});
  return G_SOURCE_REMOVE;
}

// The one event handler of `main`: the file drag-and-drop arm, then the
// geometry arm here (events of other kinds fall through
// handle_geometry_event untouched).
void on_main_window_event(const platform::WindowEvent& event) {
  if (desktop().on_file_drag && desktop().on_file_drag(event)) return;
  auto panel = main_orb_panel();
  if (!panel) return;
  auto& d = desktop();
  if (event.kind == platform::WindowEventKind::CloseRequested) {
    on_window_close_request(window_state(), d.hooks);
    return;
  }
  // Moves are held back during a drag: Moved at x 100, 300 and 500 with the button down leaves
  // only 500 for the timer. Testing `pending_source` also catches a move that comes after the
  // release but before the next 50 ms tick, so an older position is not delivered after a newer
  // one.
  if (event.kind == platform::WindowEventKind::Moved && (d.pending_source != 0 || primary_button_held())) {
    d.pending_move = event.position;
    if (d.pending_source == 0) d.pending_source = g_timeout_add(50, deliver_pending_move, nullptr);
    return;
  }
  (void)handle_geometry_event(*panel, event);
}

std::expected<std::string, std::string> icon_png(const platform::Icon& icon) {
  // The size must match exactly because the pixbuf reads width * 4 bytes for each row straight
  // from `icon.rgba`: 32 by 32 needs 4096 bytes.
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != size_t{icon.width} * icon.height * 4)
    return std::unexpected(std::string("the tray icon is malformed"));
  // The pixbuf borrows the pixels and gets no destroy function, so `icon` must stay alive until
  // the unref below.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(reinterpret_cast<const guchar*>(icon.rgba.data()), GDK_COLORSPACE_RGB,
                                               TRUE, 8, static_cast<int>(icon.width), static_cast<int>(icon.height),
                                               static_cast<int>(icon.width * 4), nullptr, nullptr);
  gchar* buffer = nullptr;
  gsize length = 0;
  GError* error = nullptr;
  const gboolean saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &length, "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    std::string text = error ? error->message : "could not encode the tray icon";
    if (error) g_error_free(error);
    return std::unexpected(text);
  }
  // PNG data contains zero bytes, so the length is passed instead of relying on a terminator.
  std::string png(buffer, length);
  g_free(buffer);
  return png;
}

std::filesystem::path icon_dir() {
  // Only an absolute path will do, since the indicator host is another process and would resolve a
  // relative one against its own directory. Unset or relative values fall back to the cache
  // directory.
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/')
    return std::filesystem::path(runtime) / settings::kAppIdentifier;
  return std::filesystem::path(g_get_user_cache_dir()) / settings::kAppIdentifier;
}

void install_menu_accelerators() {
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) {
    // The list also holds popup windows, which are skipped. Windows created after this call get no
    // accelerators from it.
    if (gtk_window_get_window_type(GTK_WINDOW(w->data)) != GTK_WINDOW_TOPLEVEL) continue;
    install_app_menu_accelerators(GTK_WINDOW(w->data),
                                  [](std::string_view id) { on_menu_event(window_state(), desktop().hooks, id); });
  }
  // The list is ours to free; the windows in it are not.
  g_list_free(windows);
}

}  // namespace

void add_window_setup_steps(SetupSteps& steps, WindowSetupOptions options) {
  steps.restore_window_state = [options](platform::Shell& shell) {
    desktop().hooks = make_hooks(shell, options);
    if (platform::Window* main = shell.window("main")) install_main_window(shell, *main);
    auto& state = window_state();
    state.window_state_dir.store(application_data_dir(settings::kAppIdentifier));
    load_panel_size(state);
  };
  steps.start_state_saver = [](platform::Shell&) { (void)start_state_saver(window_state()); };
  steps.restore_orb = [](platform::Shell& shell) {
    if (auto panel = main_orb_panel()) {
      restore_orb_from_circle_json(window_state(), panel->shell(), panel->window());
    } else if (platform::Window* main = shell.window("main")) {
      (void)main->show();
    }
  };
  steps.install_window_events = [options](platform::Shell&, platform::Window& main) {
    // Set before the event handler goes in, so that the first event already passes it.
    desktop().on_file_drag = options.on_file_drag;
    main.set_event_handler(on_main_window_event);
    install_menu_accelerators();
  };
  steps.install_outside_clicks = [](platform::Shell&) {
    auto monitor = start_outside_click_monitor(
        [](const OutsideMouseEvent& e) { collapse_on_outside_click(window_state(), desktop().hooks, e); });
    if (!monitor) {
      log_line("clicks elsewhere will not collapse the panel: " + monitor.error());
      return;
    }
    // Keeping the monitor keeps the clicks coming, because its destructor removes the event
    // filter.
    desktop().clicks = std::move(*monitor);
  };
  steps.create_tray = [](platform::Shell&, const platform::Icon& icon) -> platform::Status {
    const auto png = icon_png(icon);
    if (!png) return std::unexpected(png.error());
    auto tray =
        create_tray(*png, icon_dir(), [](std::string_view id) { on_menu_event(window_state(), desktop().hooks, id); });
    if (!tray) return std::unexpected(tray.error());
    desktop().tray = std::move(*tray);
    return {};
  };
  steps.register_shortcut = [](platform::Shell&) -> platform::Status {
    auto done = register_global_shortcut(kShortcut, [](ShortcutState s) { on_global_shortcut(desktop().hooks, s); });
    if (done) return {};
    // A shortcut that cannot be parsed fails the step. A refused grab, for instance because
    // another program holds the key, counts as success so that start-up goes on without the
    // shortcut.
    if (done.error().kind == ShortcutFailure::Kind::Parse) return std::unexpected(done.error().text);
    log_line("the global shortcut is not available: " + done.error().text);
    return {};
  };
}

}  // namespace tovarin::window::x11
