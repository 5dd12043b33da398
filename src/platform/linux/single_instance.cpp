#include "platform/linux/single_instance.h"

#include <fcntl.h>
#include <gdk/gdk.h>
#include <gio/gio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "util/log.h"
#include "util/xdg_paths.h"

namespace tovarin::platform::gtk {

namespace {

std::function<void(const SecondLaunch&)>& second_launch_handler() {
  static auto* handler = new std::function<void(const SecondLaunch&)>();
  return *handler;
}

void deliver(const SecondLaunch& launch) {
  if (second_launch_handler()) second_launch_handler()(launch);
}

// The startup-notification id of the open or activate request being
// delivered: the desktop sends it beside the request, not in it, and only
// the application class sees it.
std::string& request_startup_id() {
  static auto* id = new std::string();
  return *id;
}

struct LinkApplication {
  GApplication parent;
};
struct LinkApplicationClass {
  GApplicationClass parent_class;
};
G_DEFINE_TYPE(LinkApplication, link_application, G_TYPE_APPLICATION)

void link_application_before_emit(GApplication* app, GVariant* platform_data) {
  const gchar* id = nullptr;
  request_startup_id() = g_variant_lookup(platform_data, "desktop-startup-id", "&s", &id) ? id : "";
  G_APPLICATION_CLASS(link_application_parent_class)->before_emit(app, platform_data);
}

void link_application_init(LinkApplication*) {}

void link_application_class_init(LinkApplicationClass* type) {
  G_APPLICATION_CLASS(type)->before_emit = link_application_before_emit;
}

int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer) {
  SecondLaunch launch;
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
  for (int i = 1; i < argc; ++i) launch.arguments.emplace_back(argv[i]);
  g_strfreev(argv);
  if (const gchar* id = g_application_command_line_getenv(command_line, "DESKTOP_STARTUP_ID")) launch.startup_id = id;
  deliver(launch);
  return 0;
}

// A desktop opening links with the application's D-Bus activatable entry.
void on_open(GApplication*, GFile** files, gint count, const gchar*, gpointer) {
  SecondLaunch launch;
  for (gint i = 0; i < count; ++i) {
    gchar* uri = g_file_get_uri(files[i]);
    launch.arguments.emplace_back(uri);
    g_free(uri);
  }
  launch.startup_id = request_startup_id();
  deliver(launch);
}

// A desktop starting the application from its entry.
void on_activate(GApplication*, gpointer) { deliver({.arguments = {}, .startup_id = request_startup_id()}); }

// Runs on the connection's own thread for every message, before anything is
// dispatched to the main loop: a method call larger than kMaxBusCallBytes
// is answered with an error and dropped there. Otherwise the application
// turns each of its links into a file object and back on the main loop, which
// a call of 32 MB held for seconds.
GDBusMessage* refuse_oversized_calls(GDBusConnection* connection, GDBusMessage* message, gboolean incoming, gpointer) {
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
  GVariant* body = g_dbus_message_get_body(message);
  const size_t size = body != nullptr ? g_variant_get_size(body) : 0;
  if (size <= kMaxBusCallBytes) return message;
  log_line("refused a call over the bus of " + std::to_string(size) + " bytes (at most " +
           std::to_string(kMaxBusCallBytes) + ")");
  if (!(g_dbus_message_get_flags(message) & G_DBUS_MESSAGE_FLAGS_NO_REPLY_EXPECTED)) {
    GDBusMessage* refusal =
        g_dbus_message_new_method_error(message, "org.freedesktop.DBus.Error.LimitsExceeded", "call too large");
    g_dbus_connection_send_message(connection, refusal, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
    g_object_unref(refusal);
  }
  g_object_unref(message);
  return nullptr;
}

enum class Lock { Held, HeldByAnother, Unavailable };

std::string not_a_file(const std::string& path) {
  return "the instance lock " + path + " is not a regular file; remove it";
}

// Held: this process holds the lock for the rest of its life (the descriptor
// is never closed). The lock is a regular file of ours: a link there is never
// followed (it could name any file), and anything else is refused.
Lock take_instance_lock(const std::string& folder) {
  if (folder.empty() || !make_private_dirs(folder)) {
    log_line("the instance lock folder cannot be created");
    return Lock::Unavailable;
  }
  const std::string path = folder + "/instance.lock";
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int error = errno;
    struct stat info {};
    if (lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) log_line(not_a_file(path));
    else log_line("the instance lock cannot be opened: " + std::string(std::strerror(error)));
    return Lock::Unavailable;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    log_line(not_a_file(path));
    return Lock::Unavailable;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return Lock::Held;
  const int error = errno;
  close(fd);
  if (error == EWOULDBLOCK) return Lock::HeldByAnother;
  log_line("the instance lock cannot be taken: " + std::string(std::strerror(error)));
  return Lock::Unavailable;
}

}  // namespace

InstanceRole claim_single_instance(const std::string& application_id, const std::string& lock_folder,
                                   const std::vector<std::string>& arguments,
                                   std::function<void(const SecondLaunch&)> on_second_launch) {
  // The environment travels with the command line for the launcher's
  // startup-notification id.
  GApplication* app = G_APPLICATION(g_object_new(
      link_application_get_type(), "application-id", application_id.c_str(), "flags",
      static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE | G_APPLICATION_SEND_ENVIRONMENT |
                                     G_APPLICATION_HANDLES_OPEN),
      nullptr));
  // On the shared session connection the application registers on, before
  // the name is ours: a desktop that started the program for an open request
  // (D-Bus activation) sends it the moment the name is taken.
  // The reference is kept: the shared connection lasts while someone holds it.
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    g_dbus_connection_add_filter(bus, refuse_oversized_calls, nullptr, nullptr);
  }
  GError* error = nullptr;
  // Without a bus the registration still succeeds, as an application that
  // is not unique: only a connection means the name is ours.
  const bool registered = g_application_register(app, nullptr, &error);
  const bool on_bus = registered && g_application_get_dbus_connection(app) != nullptr;
  if (!on_bus) {
    log_line(std::string("no session bus for the single instance") + (error ? ": " + std::string(error->message) : ""));
    g_clear_error(&error);
  } else if (g_application_get_is_remote(app)) {
    // Everything after the program's name is forwarded as it is: "--" keeps
    // option parsing away from arguments that begin with a dash.
    std::vector<std::string> forwarded = arguments;
    if (forwarded.empty()) forwarded.emplace_back("tovarin");
    forwarded.insert(forwarded.begin() + 1, "--");
    std::vector<char*> argv;
    for (auto& argument : forwarded) argv.push_back(argument.data());
    argv.push_back(nullptr);
    (void)g_application_run(app, static_cast<int>(argv.size() - 1), argv.data());
    g_object_unref(app);
    return InstanceRole::Forwarded;
  }
  switch (take_instance_lock(lock_folder)) {
    case Lock::Held:
      break;
    case Lock::HeldByAnother:
      g_object_unref(app);
      return InstanceRole::Blocked;
    case Lock::Unavailable:
      // The bus name alone keeps every later launch on this bus out; with
      // neither, nothing would.
      if (on_bus) break;
      log_line("without a session bus or the instance lock a second instance cannot be kept out; not starting");
      g_object_unref(app);
      return InstanceRole::Refused;
  }
  // The primary keeps its name on the bus for the whole run.
  second_launch_handler() = std::move(on_second_launch);
  g_signal_connect(app, "command-line", G_CALLBACK(on_command_line), nullptr);
  g_signal_connect(app, "open", G_CALLBACK(on_open), nullptr);
  g_signal_connect(app, "activate", G_CALLBACK(on_activate), nullptr);
  return InstanceRole::Primary;
}

void complete_startup_notification(const std::string& startup_id) {
  if (!startup_id.empty()) gdk_notify_startup_complete_with_id(startup_id.c_str());
}

}  // namespace tovarin::platform::gtk
