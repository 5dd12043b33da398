// One running instance per user: the application id's name on the session
// bus (GApplication: the command line of a later launch is forwarded to the
// running one, and a desktop opens links or starts the application through
// org.freedesktop.Application, as its D-Bus activatable entry asks) and an
// exclusive lock file in the application's data folder, which keeps a second
// instance out even when there is no session bus. A process that has neither
// does not start.
//
// Thread affinity: `claim_single_instance` on the main thread before the
// event loop; the second-launch callback runs on the main thread, inside the
// event loop. Oversized calls are refused on the bus connection's thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace tovarin::platform::gtk {

struct SecondLaunch {
  // The launch's arguments after the program's name; the links of an open
  // request over the bus; none for an activation.
  std::vector<std::string> arguments;
  // The launcher's startup-notification id; empty when it gave none.
  std::string startup_id;
};

// The largest method call the primary takes over the bus. A launch's links,
// its arguments and its environment come to a few kilobytes, and its links
// are refused beyond 64 KiB anyway; a larger call is answered with an error
// on the bus's own thread, before the main loop spends any time on it.
inline constexpr size_t kMaxBusCallBytes = 256 * 1024;

enum class InstanceRole {
  Primary,    // this process is the instance; later launches reach it
  Forwarded,  // another instance runs and has been given this launch
  Blocked,    // another instance holds the lock and cannot be reached
  Refused,    // neither the bus name nor the lock could be had: nothing would keep a second instance out
};

// `arguments` are the launch's own arguments (the program's name first).
// `on_second_launch` is kept for the whole run of a primary instance.
InstanceRole claim_single_instance(const std::string& application_id, const std::string& lock_folder,
                                   const std::vector<std::string>& arguments,
                                   std::function<void(const SecondLaunch&)> on_second_launch);

// Tells the launcher that the launch with this id is done (its busy cursor
// ends). Main thread, with the display open.
void complete_startup_notification(const std::string& startup_id);

}  // namespace tovarin::platform::gtk
