#include "attach/child_runner.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <memory>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "attach/attachment_text.h"
#include "util/thread.h"

extern char** environ;

namespace tovarin {

FifoSlots& CONVERTER_SLOTS = *new FifoSlots(kConverterChildren);

AttachErrorReason classify_converter_exit(bool, int) { return AttachErrorReason::Unreadable; }

AttachErrorReason classify_pdf_helper_exit(bool exited_normally, int exit_code) {
  return exited_normally && exit_code == 6 ? AttachErrorReason::TooBig : AttachErrorReason::Unreadable;
}

namespace {

constexpr size_t kStderrKept = 4096;
constexpr size_t kReadChunk = 64 * 1024;
constexpr auto kExitPoll = std::chrono::milliseconds(20);

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A pipe whose two ends are close-on-exec and above the standard streams, so
// that the child's dup2 calls can never overwrite one end with another.
bool make_pipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  for (int i = 0; i < 2; ++i) {
    if (fds[i] > 2) continue;
    const int moved = ::fcntl(fds[i], F_DUPFD_CLOEXEC, 3);
    ::close(fds[i]);
    fds[i] = moved;
  }
  if (fds[0] < 0 || fds[1] < 0) {
    close_fd(fds[0]);
    close_fd(fds[1]);
    return false;
  }
  return true;
}

struct Pipes {
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  int status[2] = {-1, -1};
  void close_all() {
    for (int* p : {in, out, err, status}) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
  }
};

[[noreturn]] void child_fail(int status_fd) {
  const int e = errno;
  ssize_t ignored = ::write(status_fd, &e, sizeof e);
  (void)ignored;
  ::_exit(127);
}

// Runs in the forked child: only async-signal-safe calls from here on.
[[noreturn]] void child_limits_and_exec(const Pipes& p, char* const* argv) {
  // The parent's handlers must not run here, and signals the program ignores
  // for itself (SIGPIPE) must not stay ignored in the converter.
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction current{};
    if (::sigaction(sig, nullptr, &current) != 0) continue;
    const bool handled = current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN;
    if (handled || sig == SIGPIPE || sig == SIGXCPU) {
      struct sigaction dfl{};
      dfl.sa_handler = SIG_DFL;
      ::sigaction(sig, &dfl, nullptr);
    }
  }
  sigset_t none;
  ::sigemptyset(&none);
  if (::sigprocmask(SIG_SETMASK, &none, nullptr) != 0) child_fail(p.status[1]);

  // Its own process group, so that a deadline kill reaches whatever it starts.
  if (::setpgid(0, 0) != 0) child_fail(p.status[1]);

  if (::dup2(p.in[0], 0) < 0 || ::dup2(p.out[1], 1) < 0 || ::dup2(p.err[1], 2) < 0) child_fail(p.status[1]);

  struct rlimit cpu{};
  if (::getrlimit(RLIMIT_CPU, &cpu) != 0) child_fail(p.status[1]);
  const rlim_t hard = std::min<rlim_t>(65, cpu.rlim_max);
  const rlim_t soft = std::min<rlim_t>(std::min<rlim_t>(60, cpu.rlim_cur), hard);
  cpu.rlim_cur = soft;
  cpu.rlim_max = hard;
  if (::setrlimit(RLIMIT_CPU, &cpu) != 0) child_fail(p.status[1]);
  if (kConverterAddressSpace != 0) {
    struct rlimit as{};
    if (::getrlimit(RLIMIT_AS, &as) != 0) child_fail(p.status[1]);
    as.rlim_max = std::min<rlim_t>(kConverterAddressSpace, as.rlim_max);
    as.rlim_cur = std::min<rlim_t>(as.rlim_cur, as.rlim_max);
    if (::setrlimit(RLIMIT_AS, &as) != 0) child_fail(p.status[1]);
  }
  const struct rlimit no_core{0, 0};
  if (::setrlimit(RLIMIT_CORE, &no_core) != 0) child_fail(p.status[1]);

  ::execve(argv[0], argv, environ);
  child_fail(p.status[1]);
}

// Forks and executes; -1 when the program could not be started. The child's
// pipe ends are closed in the parent on return.
pid_t spawn(const ChildCommand& command, Pipes& p) {
  std::vector<std::string> owned;
  owned.reserve(command.args.size() + 1);
  owned.push_back(command.program);
  for (const auto& a : command.args) owned.push_back(a);
  std::vector<char*> argv;
  for (auto& s : owned) argv.push_back(s.data());
  argv.push_back(nullptr);

  // Signals stay blocked across fork so that no handler of the program runs
  // in the child before it has reset them.
  sigset_t all, old;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = ::fork();
  if (pid == 0) child_limits_and_exec(p, argv.data());
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);

  close_fd(p.in[0]);
  close_fd(p.out[1]);
  close_fd(p.err[1]);
  close_fd(p.status[1]);
  if (pid < 0) return -1;
  ::setpgid(pid, pid);  // also set by the child; whichever runs first wins the race

  // The status pipe closes on a successful exec, or carries the errno.
  int child_errno = 0;
  ssize_t n;
  do {
    n = ::read(p.status[0], &child_errno, sizeof child_errno);
  } while (n < 0 && errno == EINTR);
  close_fd(p.status[0]);
  if (n != 0) {
    Child c{pid, false};
    kill_and_reap_child(c);
    return -1;
  }
  return pid;
}

// The one message from the output thread to the runner.
struct OutputChannel {
  std::mutex mutex;
  std::condition_variable ready;
  bool sent = false;
  bool ok = false;  // false: read failure or the sender ended without sending
  ChildOutput output;

  void send(bool ok_, ChildOutput out = {}) {
    std::lock_guard lock(mutex);
    if (sent) return;
    sent = true;
    ok = ok_;
    output = std::move(out);
    ready.notify_all();
  }
};

void converter_stdin_writer(int fd, std::shared_ptr<const std::string> bytes) {
  size_t at = 0;
  while (at < bytes->size()) {
    const ssize_t n = ::write(fd, bytes->data() + at, std::min(bytes->size() - at, kReadChunk));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the child closed its input, or an error: it shows as the child's failure
    at += static_cast<size_t>(n);
  }
  ::close(fd);
}

void converter_stderr_reader(int fd, std::shared_ptr<std::atomic<bool>> seen) {
  char buf[kStderrKept];
  size_t kept = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buf, kept < kStderrKept ? kStderrKept - kept : sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (kept < kStderrKept) kept += static_cast<size_t>(n);  // the rest is read and dropped
  }
  ::close(fd);
  seen->store(kept > 0, std::memory_order_release);
}

void converter_stdout_reader(int fd, size_t cap, std::shared_ptr<OutputChannel> channel, NamedThread err_thread,
                 std::shared_ptr<std::atomic<bool>> stderr_seen) {
  std::string out;
  bool failed = false;
  for (;;) {
    if (out.size() > cap) break;
    const size_t want = std::min(kReadChunk, cap + 1 - out.size());
    const size_t old = out.size();
    out.resize(old + want);
    const ssize_t n = ::read(fd, out.data() + old, want);
    if (n < 0 && errno == EINTR) {
      out.resize(old);
      continue;
    }
    if (n < 0) failed = true;
    out.resize(old + static_cast<size_t>(n > 0 ? n : 0));
    if (n <= 0) break;
  }
  ::close(fd);
  if (failed) {
    channel->send(false);
    return;
  }
  if (out.size() > cap) {
    channel->send(true, ChildOutput{std::move(out), true, false});
    return;
  }
  err_thread.join();
  channel->send(true, ChildOutput{std::move(out), false, stderr_seen->load(std::memory_order_acquire)});
}

}  // namespace

void kill_and_reap_child(Child& child) {
  if (child.reaped || child.pid <= 0) return;
  ::kill(-child.pid, SIGKILL);
  ::kill(child.pid, SIGKILL);
  for (;;) {
    const pid_t r = ::waitpid(child.pid, nullptr, 0);
    if (r < 0 && errno == EINTR) continue;
    break;
  }
  child.reaped = true;
}

std::optional<int> wait_child_until(Child& child, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(child.pid, &status, WNOHANG);
    if (r == child.pid) {
      child.reaped = true;
      return status;
    }
    if (r < 0 && errno != EINTR) return std::nullopt;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kExitPoll, deadline - now));
  }
}

std::expected<ChildOutput, AttachErrorReason> run_child_with_timeout(FifoSlots::Slot turn, ChildCommand command,
                                                                     std::string input, ExitClassifier classify,
                                                                     RunnerLimits limits) {
  // Held for the whole run: every return below comes after the child is reaped.
  const FifoSlots::Slot held = std::move(turn);
  const auto deadline = std::chrono::steady_clock::now() + limits.deadline;
  const auto unreadable = std::unexpected(AttachErrorReason::Unreadable);

  Pipes p;
  if (!make_pipe(p.in) || !make_pipe(p.out) || !make_pipe(p.err) || !make_pipe(p.status)) {
    p.close_all();
    return unreadable;
  }
  Child child{spawn(command, p), false};
  if (child.pid < 0) {
    p.close_all();
    return unreadable;
  }

  auto bytes = std::make_shared<const std::string>(std::move(input));
  const int in_fd = p.in[1];
  auto in_thread = NamedThread::spawn("tovarin-attach-tool-in", kThreadStackBytes,
                                      [in_fd, bytes] { converter_stdin_writer(in_fd, bytes); });
  if (in_thread) {
    p.in[1] = -1;  // owned by the input thread now
    in_thread->detach();
  }
  bytes.reset();

  auto stderr_seen = std::make_shared<std::atomic<bool>>(false);
  const int err_fd = p.err[0];
  auto err_thread = NamedThread::spawn("tovarin-attach-tool-err", kThreadStackBytes,
                                       [err_fd, stderr_seen] { converter_stderr_reader(err_fd, stderr_seen); });
  if (err_thread) p.err[0] = -1;
  if (!in_thread || !err_thread) {
    kill_and_reap_child(child);
    p.close_all();
    return unreadable;
  }

  auto channel = std::make_shared<OutputChannel>();
  const int out_fd = p.out[0];
  const size_t cap = limits.output_cap;
  // The error thread's handle travels into the output thread; std::function
  // needs a copyable callable, hence the shared holder.
  auto err_handle = std::make_shared<NamedThread>(std::move(*err_thread));
  auto out_thread = NamedThread::spawn("tovarin-attach-tool-out", kThreadStackBytes, [=] {
    struct SendGuard {
      OutputChannel& c;
      ~SendGuard() { c.send(false); }  // no-op once sent: a broken channel otherwise
    } guard{*channel};
    converter_stdout_reader(out_fd, cap, channel, std::move(*err_handle), stderr_seen);
  });
  if (!out_thread) {
    kill_and_reap_child(child);
    p.close_all();
    return unreadable;
  }
  p.out[0] = -1;
  out_thread->detach();

  std::unique_lock lock(channel->mutex);
  const bool arrived = channel->ready.wait_until(lock, deadline, [&] { return channel->sent; });
  if (!arrived || !channel->ok) {
    lock.unlock();
    kill_and_reap_child(child);
    return unreadable;
  }
  ChildOutput output = std::move(channel->output);
  lock.unlock();

  if (output.capped) {
    kill_and_reap_child(child);
    output.stdout_bytes.resize(limits.output_cap);
    return output;
  }
  const std::optional<int> waited = wait_child_until(child, deadline);
  if (!waited) {
    kill_and_reap_child(child);
    return unreadable;
  }
  const int status = *waited;
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return output;
  const bool exited = WIFEXITED(status);
  return std::unexpected(classify(exited, exited ? WEXITSTATUS(status) : 0));
}

std::string collect_child_output(const ChildOutput& output) {
  std::string text = lossy_utf8(output.stdout_bytes);
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  if (output.capped && text.ends_with(kReplacement)) text.resize(text.size() - kReplacement.size());
  return text;
}

}  // namespace tovarin
