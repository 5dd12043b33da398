/*
 * Connects the X11 desktop to callbacks: tray menu picks, a display-wide key grab, raw button
 * events and window accelerators end in a std::function handed in by the caller. The tray and the
 * click monitor live on the heap, because the C libraries keep raw pointers into them and need
 * their addresses to stay put. The shortcut's callback is kept for the whole run, while
 * accelerator callbacks belong to their closures. Set-up failures come back as values in
 * std::expected, except that a menu accelerator that does not parse is skipped.
 */
#include "window/linux/desktop_summoners.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <keybinder.h>
#include <libayatana-appindicator/app-indicator.h>

#include "util/log.h"
#include "window/shortcut.h"

namespace tovarin::window::x11 {

namespace {

// Creates the directory level by level, then writes the file. For /run/user/1000/app the mkdir
// calls are /, /run, /run/user, /run/user/1000 and the full path; levels that exist answer EEXIST
// and keep the mode they have.
std::expected<void, std::string> write_icon(std::string_view png, const std::filesystem::path& dir) {
  std::filesystem::path built;
  for (const auto& part : dir) {
    built /= part;
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST)
      return std::unexpected(built.string() + ": " + std::strerror(errno));
  }
  const auto path = dir / "tovarin-tray.png";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(path.string() + ": " + std::strerror(errno));
  // write() may take fewer bytes than offered, so the loop resumes at `done`: if 4096 of 5000
  // bytes go first, the second call offers the remaining 904.
  size_t done = 0;
  while (done < png.size()) {
    const ssize_t n = ::write(fd, png.data() + done, png.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // close() can overwrite errno, so the error of the write is saved first.
      const int err = errno;
      ::close(fd);
      return std::unexpected(path.string() + ": " + std::strerror(err));
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return {};
}

class AyatanaTray : public Tray {
 public:
  struct Item {
    AyatanaTray* tray;
    std::string id;
  };

  explicit AyatanaTray(std::function<void(std::string_view)> on_menu) : on_menu_(std::move(on_menu)) {}
  // The indicator is released before the members are destroyed, so `items_` and `on_menu_`, which
  // the menu's signal handlers use, still exist at that point.
  ~AyatanaTray() override {
    if (indicator_) g_object_unref(indicator_);
  }

  std::expected<void, std::string> build(const std::filesystem::path& icon_dir) {
    indicator_ = app_indicator_new(std::string(kTrayId).c_str(), "tovarin-tray",
                                   APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!indicator_) return std::unexpected(std::string("could not create the tray indicator"));
    // The host looks the icon up by name in this directory: "tovarin-tray" finds the
    // tovarin-tray.png that write_icon put there.
    app_indicator_set_icon_theme_path(indicator_, icon_dir.c_str());
    app_indicator_set_icon_full(indicator_, "tovarin-tray", std::string(kTrayTooltip).c_str());
    // Hosts that show a tooltip show the title.
    app_indicator_set_title(indicator_, std::string(kTrayTooltip).c_str());

    GtkWidget* menu = gtk_menu_new();
    for (const auto& entry : build_tray_menu()) {
      GtkWidget* widget = gtk_menu_item_new_with_label(entry.text.c_str());
      // Held through unique_ptr so that growth of the vector moves only the pointers; the address
      // given to the signal below stays valid.
      items_.push_back(std::make_unique<Item>(Item{this, entry.id}));
      g_signal_connect(widget, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
                         auto* item = static_cast<Item*>(data);
                         item->tray->on_menu_(item->id);
                       }),
                       items_.back().get());
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    }
    gtk_widget_show_all(menu);
    app_indicator_set_menu(indicator_, GTK_MENU(menu));
    // An indicator starts out passive, which hosts do not show. It turns active last, once icon
    // and menu are in place.
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return {};
  }

 private:
  std::function<void(std::string_view)> on_menu_;
  AppIndicator* indicator_ = nullptr;
  std::vector<std::unique_ptr<Item>> items_;
};

struct ShortcutBinding {
  std::function<void(ShortcutState)> handler;
};

class XiClickMonitor : public OutsideClickMonitor {
 public:
  explicit XiClickMonitor(std::function<void(const OutsideMouseEvent&)> handler) : handler_(std::move(handler)) {}
  // Removal matches the pair of function and data given to gdk_window_add_filter, so `this` must
  // be the address that start() registered.
  ~XiClickMonitor() override { gdk_window_remove_filter(nullptr, &XiClickMonitor::filter, this); }

  std::expected<void, std::string> start() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return std::unexpected(std::string("not an X11 display"));
    Display* x = gdk_x11_display_get_xdisplay(display);
    int event, error;
    // The server assigns the opcode, and filter() needs it to tell XInput events from the generic
    // events of other extensions.
    if (!XQueryExtension(x, "XInputExtension", &opcode_, &event, &error))
      return std::unexpected(std::string("the X server has no XInput extension"));
    // GDK has usually negotiated XInput 2 for this connection already; asking
    // for a different version then is an X error, which the trap absorbs.
    int major = 2, minor = 2;
    gdk_x11_display_error_trap_push(display);
    const Status queried = XIQueryVersion(x, &major, &minor);
    const int trapped = gdk_x11_display_error_trap_pop(display);
    // A trapped error skips the version test, because the server then gave no answer to compare
    // and the version GDK agreed on stays in force.
    if (!trapped && (queried != Success || major < 2))
      return std::unexpected(std::string("the X server has no XInput 2"));

    // One bit per event type: XI_RawButtonPress is 15, so bit 7 of byte 1, and XI_RawButtonRelease
    // is 16, so bit 0 of byte 2.
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawButtonPress);
    XISetMask(bits, XI_RawButtonRelease);
    // Master devices only: selecting all devices would report one click for the physical mouse and
    // again for its master pointer.
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof(bits)), bits};
    if (XISelectEvents(x, DefaultRootWindow(x), &mask, 1) != Success)
      return std::unexpected(std::string("could not select raw button events"));
    XFlush(x);
    gdk_window_add_filter(nullptr, &XiClickMonitor::filter, this);
    return {};
  }

 private:
  // Sees the X events GDK reads, so the cheap tests on type and opcode come first. Each path
  // returns GDK_FILTER_CONTINUE, which leaves the event to GDK as well.
  static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
    auto* self = static_cast<XiClickMonitor*>(data);
    auto* xev = static_cast<XEvent*>(native);
    if (xev->type != GenericEvent || xev->xcookie.extension != self->opcode_) return GDK_FILTER_CONTINUE;
    const int type = xev->xcookie.evtype;
    if (type != XI_RawButtonPress && type != XI_RawButtonRelease) return GDK_FILTER_CONTINUE;
    // GDK fetches the cookie's data before running filters; fetch it here only
    // when it did not.
    bool own = false;
    if (!xev->xcookie.data) own = XGetEventData(xev->xany.display, &xev->xcookie);
    if (const auto* raw = static_cast<const XIRawEvent*>(xev->xcookie.data)) self->deliver(type, raw->detail);
    // Data claimed here is released here; data GDK fetched is GDK's to free.
    if (own) XFreeEventData(xev->xany.display, &xev->xcookie);
    return GDK_FILTER_CONTINUE;
  }

  // A press of button 1 becomes LeftDown, 3 RightDown, and others such as 2 or 8 OtherDown; of the
  // releases only button 1's goes on. The position comes from asking the pointer where it is now,
  // not from the raw event.
  void deliver(int type, int button) {
    using K = OutsideMouseEvent::Kind;
    K kind;
    if (button >= 4 && button <= 7) return;  // wheel steps
    if (type == XI_RawButtonRelease) {
      if (button != 1) return;
      kind = K::LeftUp;
    } else {
      kind = button == 1 ? K::LeftDown : button == 3 ? K::RightDown : K::OtherDown;
    }
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return;
    // Screen coordinates of GDK are points already (pixels ÷ the scale).
    gint x = 0, y = 0;
    GdkWindow* under = gdk_device_get_window_at_position(pointer, nullptr, nullptr);
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // Raw events report every click on the display; ours are not "elsewhere".
    if (under) return;
    handler_({kind, {static_cast<double>(x), static_cast<double>(y)}});
  }

  std::function<void(const OutsideMouseEvent&)> handler_;
  int opcode_ = 0;
};

}  // namespace

std::expected<std::unique_ptr<Tray>, std::string> create_tray(std::string_view icon_png,
                                                              const std::filesystem::path& icon_dir,
                                                              std::function<void(std::string_view)> on_menu) {
  // The icon goes first, so that the file is in place when the host looks for it.
  if (auto written = write_icon(icon_png, icon_dir); !written) return std::unexpected(written.error());
  auto tray = std::make_unique<AyatanaTray>(std::move(on_menu));
  if (auto built = tray->build(icon_dir); !built) return std::unexpected(built.error());
  return tray;
}

std::expected<void, ShortcutFailure> register_global_shortcut(std::string_view accelerator,
                                                             std::function<void(ShortcutState)> handler) {
  const auto keystring = accelerator_to_keystring(accelerator);
  if (!keystring) return std::unexpected(ShortcutFailure{ShortcutFailure::Kind::Parse, keystring.error()});
  static bool initialised = false;
  if (!initialised) {
    keybinder_init();
    initialised = true;
  }
  // Lives for the whole run, like the grab.
  auto* binding = new ShortcutBinding{std::move(handler)};
  const gboolean ok = keybinder_bind(
      keystring->c_str(),
      [](const char*, void* data) { static_cast<ShortcutBinding*>(data)->handler(ShortcutState::Pressed); },
      binding);
  // After a failed bind nothing refers to the binding, so it is freed; after a successful one
  // keybinder holds the pointer and it must stay.
  if (!ok) {
    delete binding;
    return std::unexpected(ShortcutFailure{ShortcutFailure::Kind::Grab,
                                           "could not grab " + std::string(accelerator) + " (" + *keystring + ")"});
  }
  return {};
}

std::expected<std::unique_ptr<OutsideClickMonitor>, std::string> start_outside_click_monitor(
    std::function<void(const OutsideMouseEvent&)> handler) {
  auto monitor = std::make_unique<XiClickMonitor>(std::move(handler));
  // The monitor is on the heap before start() registers its address, and returning the unique_ptr
  // does not change that address. A failed start destroys it.
  if (auto started = monitor->start(); !started) return std::unexpected(started.error());
  return monitor;
}

void install_app_menu_accelerators(GtkWindow* window, std::function<void(std::string_view)> on_menu) {
  GtkAccelGroup* group = gtk_accel_group_new();
  for (const auto& submenu : build_app_menu()) {
    for (const auto& item : submenu.items) {
      if (item.kind != MenuItem::Kind::Action || item.accelerator.empty()) continue;
      const auto keystring = accelerator_to_keystring(item.accelerator);
      if (!keystring) continue;
      guint key = 0;
      GdkModifierType mods{};
      gtk_accelerator_parse(keystring->c_str(), &key, &mods);
      // gtk_accelerator_parse reports failure by setting the key to 0.
      if (key == 0) continue;
      struct Action {
        std::function<void(std::string_view)> on_menu;
        std::string id;
      };
      // Owned by the closure, freed with the accelerator group.
      auto* action = new Action{on_menu, item.id};
      GClosure* closure = g_cclosure_new(
          G_CALLBACK(+[](GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer data) -> gboolean {
            auto* a = static_cast<Action*>(data);
            a->on_menu(a->id);
            // TRUE marks the key as handled, which ends its processing in GTK.
            return TRUE;
          }),
          action, +[](gpointer data, GClosure*) { delete static_cast<Action*>(data); });
      gtk_accel_group_connect(group, key, mods, GTK_ACCEL_VISIBLE, closure);
    }
  }
  gtk_window_add_accel_group(window, group);
  // The window holds its own reference, so dropping ours leaves the group, its closures and their
  // Actions to live as long as the window needs them.
  g_object_unref(group);
}

}  // namespace tovarin::window::x11
