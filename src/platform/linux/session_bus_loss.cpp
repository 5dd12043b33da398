#include "platform/linux/session_bus_loss.h"

#include <gio/gio.h>

#include <cstdlib>

namespace tovarin::platform::gtk {

void on_session_bus_lost(std::function<void()> on_lost) {
  // Without an address GLib would try to start a bus of its own; the single
  // instance found none then, and there is none to lose.
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) return;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return;
  g_dbus_connection_set_exit_on_close(bus, false);
  g_signal_connect_data(
      bus, "closed",
      G_CALLBACK(+[](GDBusConnection*, gboolean, GError*, gpointer data) {
        (*static_cast<std::function<void()>*>(data))();
      }),
      new std::function<void()>(std::move(on_lost)),
      [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }, GConnectFlags{});
  // The connection is shared and lives as long as the process.
  g_object_unref(bus);
}

}  // namespace tovarin::platform::gtk
