#include "platform/linux/single_instance.h"

#include <fcntl.h>
#include <gdk/gdk.h>
#include <gio/gio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/log.h"

namespace tovarin::platform::gtk {

namespace {

std::function<void(const SecondLaunch&)>& second_launch_handler() {
  static auto* handler = new std::function<void(const SecondLaunch&)>();
  return *handler;
}

int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer) {
  SecondLaunch launch;
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
  for (int i = 1; i < argc; ++i) launch.arguments.emplace_back(argv[i]);
  g_strfreev(argv);
  if (const gchar* id = g_application_command_line_getenv(command_line, "DESKTOP_STARTUP_ID")) launch.startup_id = id;
  if (second_launch_handler()) second_launch_handler()(launch);
  return 0;
}

// Creates every missing folder of `path` with mode 0700.
bool make_private_dirs(const std::string& path) {
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at == path.size() || path[at] == '/') {
      const std::string part = path.substr(0, at);
      if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
  }
  return true;
}

// True when this process now holds the lock (for the rest of its life: the
// descriptor is never closed), or when the lock cannot be made at all.
bool take_instance_lock(const std::string& folder) {
  if (folder.empty() || !make_private_dirs(folder)) {
    log_line("the instance lock folder cannot be created; a second instance is not kept out without a session bus");
    return true;
  }
  const std::string path = folder + "/instance.lock";
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    log_line("the instance lock cannot be opened: " + std::string(std::strerror(errno)));
    return true;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  const int error = errno;
  close(fd);
  if (error == EWOULDBLOCK) return false;
  log_line("the instance lock cannot be taken: " + std::string(std::strerror(error)));
  return true;
}

}  // namespace

InstanceRole claim_single_instance(const std::string& application_id, const std::string& lock_folder,
                                   const std::vector<std::string>& arguments,
                                   std::function<void(const SecondLaunch&)> on_second_launch) {
  // The environment travels with the command line for the launcher's
  // startup-notification id.
  GApplication* app = g_application_new(
      application_id.c_str(),
      static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE | G_APPLICATION_SEND_ENVIRONMENT));
  GError* error = nullptr;
  if (!g_application_register(app, nullptr, &error)) {
    log_line(std::string("no session bus for the single instance: ") + (error ? error->message : "unknown error"));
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
  if (!take_instance_lock(lock_folder)) {
    g_object_unref(app);
    return InstanceRole::Blocked;
  }
  // The primary keeps its name on the bus for the whole run.
  second_launch_handler() = std::move(on_second_launch);
  g_signal_connect(app, "command-line", G_CALLBACK(on_command_line), nullptr);
  return InstanceRole::Primary;
}

void complete_startup_notification(const std::string& startup_id) {
  if (!startup_id.empty()) gdk_notify_startup_complete_with_id(startup_id.c_str());
}

}  // namespace tovarin::platform::gtk
