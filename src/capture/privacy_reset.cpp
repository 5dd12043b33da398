/*
 * Runs an external reset tool as a child process and turns its outcome into success or one error
 * text. The identifier is checked before anything is created; then the tool is spawned with two
 * pipes as its output streams, both are drained in one poll loop, and the exit status is
 * collected. A single deadline, taken after the spawn, covers draining and exit together. Once the
 * spawn has succeeded, the read ends are closed and the child is waited for before returning.
 */
#include "capture/privacy_reset.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "util/json.h"

extern char** environ;

namespace tovarin {

namespace {

// Accepts 1 to 255 ASCII letters, digits, dots and hyphens. A leading hyphen is refused because a
// tool could take it for an option: "com.example.app-2" passes, "-all" and "my_app" do not.
bool valid_identifier(const std::string& id) {
  if (id.empty() || id.size() > 255 || id[0] == '-') return false;
  for (const char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

}  // namespace

std::expected<void, std::string> reset_privacy_permission(const std::string& tool, const std::string& service,
                                                          const std::string& identifier,
                                                          std::chrono::milliseconds limit) {
  if (!valid_identifier(identifier)) return std::unexpected("invalid bundle id: " + identifier);
  if (tool.empty()) return std::unexpected(std::string("Could not run the permission reset tool: no permission reset tool on this system"));

  int out[2], err[2];
  // Close-on-exec keeps the original pipe ends out of the child; the copies dup2 makes there lose
  // the flag and survive the exec.
  if (pipe2(out, O_CLOEXEC) != 0) return std::unexpected("Could not run the permission reset tool: " + std::string(std::strerror(errno)));
  if (pipe2(err, O_CLOEXEC) != 0) {
    // The close calls below may overwrite errno, so it is saved first.
    const int e = errno;
    close(out[0]);
    close(out[1]);
    return std::unexpected("Could not run the permission reset tool: " + std::string(std::strerror(e)));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // This process ignores SIGPIPE, and ignored signals survive exec: the tool
  // gets the default back, as any program started from a shell would.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  std::vector<std::string> args = {tool, "reset", service, identifier};
  std::vector<char*> argv;
  // These pointers reach into `args`, which must stay unchanged until the spawn returns.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // `tool` is used as a path, with no PATH search. A failure comes back as the return value, not
  // through errno.
  const int spawned = posix_spawn(&pid, tool.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // While this process held a write end, the reads below would never see end of file.
  close(out[1]);
  close(err[1]);
  if (spawned != 0) {
    close(out[0]);
    close(err[0]);
    return std::unexpected("Could not run the permission reset tool: " + std::string(std::strerror(spawned)));
  }

  std::string stdout_text, stderr_text;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&stdout_text, &stderr_text};
  int open_fds = 2;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool timed_out = false;
  while (open_fds > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    // Both pipes are waited on together, so a tool that fills one while the other is quiet cannot
    // block for good. poll ignores an entry whose fd is -1.
    const int ready = poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        // With 65000 bytes kept, room is 536, so a 4096-byte read adds 536 bytes and later reads
        // add none. Reading goes on regardless, so the tool never blocks on a full pipe.
        const size_t room = kResetOutputCap - std::min(kResetOutputCap, sinks[i]->size());
        sinks[i]->append(buffer, std::min(room, static_cast<size_t>(n)));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (auto& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  // A tool that closed its streams may still hang: the limit covers its
  // exit too.
  int status = 0;
  while (!timed_out) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      timed_out = true;
      break;
    }
    usleep(10000);
  }
  if (timed_out) {
    kill(pid, SIGKILL);
    // Reaps the killed child, which would otherwise stay a zombie.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected("permission reset " + service + " failed: timed out");
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  // Standard output serves only when standard error is empty or all whitespace.
  std::string detail = trimmed(lossy_utf8(stderr_text));
  if (detail.empty()) detail = trimmed(lossy_utf8(stdout_text));
  return std::unexpected("permission reset " + service + " failed: " + detail);
}

}  // namespace tovarin
