// tovarin-launch: the command-line way in for "tovarin:" links (the desktop
// entry's Exec line, for desktops that do not open links over the session
// bus). A link carries a session, and /proc/PID/cmdline is readable by every
// local user; the program itself loads its whole desktop stack before its
// first line runs. So the link reaches this small program first: linked
// statically (no loader, no libraries), it copies its arguments and blanks
// them before anything else, then runs the program in its own place (the
// same process id, environment and startup-notification id) with the
// arguments in an inherited anonymous memory file (app/launch_handoff.h).
// The program reaches a running instance from there, over the session bus.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/launch_handoff.h"

#ifndef TOVARIN_LAUNCH_PROGRAM
#define TOVARIN_LAUNCH_PROGRAM "tovarin"
#endif

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "[tovarin] tovarin-launch: %s: %s\n", what, std::strerror(errno));
  std::exit(1);
}

bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  size_t total = 0;
  for (int i = 1; i < argc; ++i) total += std::strlen(argv[i]) + 1;
  char* arguments = static_cast<char*>(std::malloc(total + 1));
  if (arguments == nullptr) {
    for (int i = 1; i < argc; ++i) std::memset(argv[i], 0, std::strlen(argv[i]));
    fail("no memory for the arguments");
  }
  size_t at = 0;
  for (int i = 1; i < argc; ++i) {
    const size_t size = std::strlen(argv[i]);
    std::memcpy(arguments + at, argv[i], size + 1);
    std::memset(argv[i], 0, size);
    at += size + 1;
  }

  // The program lives beside this one.
  char program[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", program, sizeof program);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof program) fail("cannot find its own folder");
  program[length] = '\0';
  char* slash = std::strrchr(program, '/');
  const char name[] = TOVARIN_LAUNCH_PROGRAM;
  if (slash == nullptr || static_cast<size_t>(slash + 1 - program) + sizeof name > sizeof program)
    fail("cannot find its own folder");
  std::memcpy(slash + 1, name, sizeof name);

  if (argc <= 1) {
    execl(program, program, static_cast<char*>(nullptr));
    fail("cannot start " TOVARIN_LAUNCH_PROGRAM);
  }
  // Not close-on-exec: the program inherits it and closes it once read.
  const int fd = memfd_create("tovarin-launch-arguments", 0);
  if (fd < 0) fail("cannot hand the arguments on");
  if (!write_all(fd, arguments, total)) fail("cannot hand the arguments on");
  char fd_text[16];
  std::snprintf(fd_text, sizeof fd_text, "%d", fd);
  execl(program, program, tovarin::kHandedArgumentsOption, fd_text, static_cast<char*>(nullptr));
  fail("cannot start " TOVARIN_LAUNCH_PROGRAM);
}
