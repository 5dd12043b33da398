// How tovarin-launch hands a launch's arguments to the program without a
// command line (/proc/PID/cmdline is readable by every local user, and links
// carry sessions): it runs the program in its own place as
// `PROGRAM --tovarin-handed-arguments FD`, FD being an anonymous memory file
// the program inherits, which holds every argument after the launcher's own
// name, each ended by a NUL byte.
#pragma once

#include <string>
#include <vector>

namespace tovarin {

inline constexpr char kHandedArgumentsOption[] = "--tovarin-handed-arguments";

// The arguments in the file of descriptor `fd` (read from its start, then
// closed), in order. A file that cannot be read, or that holds more than a
// command line can carry, gives none, with a diagnostic line.
std::vector<std::string> read_handed_arguments(int fd);

// The launch's arguments, the program's name first: handed ones when argv is
// `PROGRAM --tovarin-handed-arguments FD`, else argv itself.
std::vector<std::string> launch_arguments(int argc, const char* const* argv);

}  // namespace tovarin
