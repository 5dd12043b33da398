// Hung calls against the next ones: how many service and sign-in calls can wait
// on a server that never answers, how long a new sign-in and a new service
// call take meanwhile, and how much memory each waiting call costs.
//
// The calls go through the program's own dispatcher, runtime and command
// bodies (the development build's service origins, pointed at a local server
// on an ephemeral loopback port). The server runs in a child process, so that
// its sockets and memory are not counted; it holds every request whose path
// says "hang" without answering, and answers every other request at once. The
// run is bounded: probes wait at most --probe-wait seconds, and at the end the
// server goes away, which ends every hung call. The process raises its soft
// open-file limit to the hard one, as the program does; bench/net/flood.sh
// runs it beside the real program.
//
//   net_flood_bench [--service N] [--sign-in M] [--probes R] [--probe-wait S]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ipc/dispatcher.h"
#include "net/net_commands.h"
#include "net/service_origins.h"
#include "net/transfer_engine.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// ---- the server (child process) ----

struct Connection {
  std::string data;
  bool held = false;
};

// Answers the next complete request in `c.data`, if any; false when none is
// complete yet.
bool answer_one(int fd, Connection& c, long& held_count) {
  const size_t head_end = c.data.find("\r\n\r\n");
  if (head_end == std::string::npos) return false;
  size_t length = 0;
  std::string head = c.data.substr(0, head_end);
  for (char& ch : head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (const size_t at = head.find("\r\ncontent-length:"); at != std::string::npos) {
    length = std::strtoul(head.c_str() + at + 17, nullptr, 10);
  }
  if (c.data.size() < head_end + 4 + length) return false;
  const std::string target = head.substr(head.find(' ') + 1, head.find(' ', head.find(' ') + 1) - head.find(' ') - 1);
  c.data.erase(0, head_end + 4 + length);
  if (target.find("hang") != std::string::npos) {
    c.held = true;
    ++held_count;
    return true;
  }
  const std::string body = target == "/__held" ? std::to_string(held_count)
                           : target.starts_with("/auth/") ? R"({"access_token":"t","token_type":"bearer"})"
                                                          : R"({"ok":true})";
  const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body;
  (void)!::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
  if (target == "/__held") ::shutdown(fd, SHUT_WR);
  return true;
}

// Serves until `parent` closes (the parent ended or is done).
[[noreturn]] void serve(int listen_fd, int parent) {
  const int ep = epoll_create1(0);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = listen_fd;
  epoll_ctl(ep, EPOLL_CTL_ADD, listen_fd, &ev);
  ev.data.fd = parent;
  epoll_ctl(ep, EPOLL_CTL_ADD, parent, &ev);
  std::map<int, Connection> connections;
  long held = 0;
  std::vector<epoll_event> ready(256);
  for (;;) {
    const int n = epoll_wait(ep, ready.data(), static_cast<int>(ready.size()), -1);
    for (int i = 0; i < n; ++i) {
      const int fd = ready[i].data.fd;
      if (fd == parent) _exit(0);
      if (fd == listen_fd) {
        const int conn = ::accept(listen_fd, nullptr, nullptr);
        if (conn < 0) continue;
        ev.events = EPOLLIN;
        ev.data.fd = conn;
        epoll_ctl(ep, EPOLL_CTL_ADD, conn, &ev);
        connections[conn];
        continue;
      }
      char buffer[65536];
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      Connection& c = connections[fd];
      if (got <= 0) {
        if (c.held) --held;
        ::close(fd);
        connections.erase(fd);
        continue;
      }
      if (c.held) continue;
      c.data.append(buffer, static_cast<size_t>(got));
      while (!c.held && answer_one(fd, c, held)) {
      }
    }
  }
}

struct Server {
  pid_t pid = -1;
  int port = 0;
  int keep_alive = -1;  // closing it ends the server
};

Server start_server() {
  const int listen_fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd, 4096) != 0) {
    std::perror("server");
    std::exit(1);
  }
  socklen_t len = sizeof addr;
  getsockname(listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int fds[2];
  if (::pipe(fds) != 0) std::exit(1);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[1]);
    serve(listen_fd, fds[0]);
  }
  ::close(fds[0]);
  ::close(listen_fd);
  return {pid, ntohs(addr.sin_port), fds[1]};
}

void stop_server(Server& server) {
  ::close(server.keep_alive);
  ::waitpid(server.pid, nullptr, 0);
}

// How many requests the server holds, asked over a plain socket (no thread or
// client of the program is involved).
long held_on_server(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  const std::string ask = "GET /__held HTTP/1.1\r\nHost: x\r\n\r\n";
  (void)!::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL);
  std::string answer;
  char buffer[512];
  for (;;) {  // the server closes after this answer
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    answer.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  const size_t body = answer.find("\r\n\r\n");
  return body == std::string::npos ? -1 : std::strtol(answer.c_str() + body + 4, nullptr, 10);
}

// ---- the client side (this process) ----

long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmRSS:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

long thread_count() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Threads:")) return std::strtol(line.c_str() + 8, nullptr, 10);
  }
  return 0;
}

tovarin::Json service_call(const std::string& path) { return {{"method", "GET"}, {"path", path}, {"token", "t"}}; }

tovarin::Json sign_in_call(const std::string& origin, const std::string& query) {
  return {{"method", "POST"},
          {"url", origin + "/auth/v1/token?" + query},
          {"headers", tovarin::Json::array({tovarin::Json::array({"apikey", "anon"})})},
          {"body", R"({"refresh_token":"r"})"}};
}

struct Probe {
  std::optional<double> ms;  // none: no answer within the wait
  bool ok = false;
};

Probe probe(tovarin::Dispatcher& dispatcher, std::string command, tovarin::Json args, std::chrono::seconds wait) {
  auto answer = std::make_shared<std::promise<bool>>();
  auto done = answer->get_future();
  const auto started = Clock::now();
  dispatcher.handle({std::move(command), std::move(args), {"main"}, [answer](tovarin::CommandResult r) {
                       answer->set_value(r.has_value() && (*r)["status"] == 200);
                     }});
  if (done.wait_for(wait) != std::future_status::ready) return {};
  return {std::chrono::duration<double, std::milli>(Clock::now() - started).count(), done.get()};
}

std::string shown(const std::vector<Probe>& probes, int wait_s) {
  std::vector<double> times;
  for (const Probe& p : probes) {
    if (!p.ms) return "no answer within " + std::to_string(wait_s) + " s";
    if (!p.ok) return "failed";
    times.push_back(*p.ms);
  }
  std::ranges::sort(times);
  char text[96];
  std::snprintf(text, sizeof text, "median %.1f ms, max %.1f ms (%zu calls)", times[times.size() / 2], times.back(),
                times.size());
  return text;
}

int arg(int argc, char** argv, const char* name, int fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return std::atoi(argv[i + 1]);
  }
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const int service_hung = arg(argc, argv, "--service", 900);
  const int sign_in_hung = arg(argc, argv, "--sign-in", 100);
  const int probes = std::max(1, arg(argc, argv, "--probes", 10));
  const int probe_wait = arg(argc, argv, "--probe-wait", 60);

  // As the program does at start (the server child, forked below, shares it).
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);

  // Before any thread exists: the server is a forked child.
  Server server = start_server();
  const std::string origin = "http://127.0.0.1:" + std::to_string(server.port);
  setenv(tovarin::net::kDevServicePortVariable, std::to_string(server.port).c_str(), 1);
  if (tovarin::net::service_origins().service_base_url != origin) {
    std::fprintf(stderr, "net_flood_bench: needs a development build (the service origin is not the local server)\n");
    stop_server(server);
    return 1;
  }

  tovarin::Dispatcher dispatcher(tovarin::runtime());
  tovarin::register_net_commands(dispatcher);
  const auto wait = std::chrono::seconds(probe_wait);

  // Warm up: both clients built, the runtime's first threads started.
  probe(dispatcher, "tovarin_api", service_call("/api/tasks?action=list"), wait);
  probe(dispatcher, "supabase_auth", sign_in_call(origin, "grant_type=refresh_token"), wait);
  const long rss_before = resident_kib();
  const long threads_before = thread_count();

  std::atomic<int> answered{0};
  const auto count = [&answered](tovarin::CommandResult) { ++answered; };
  for (int i = 0; i < service_hung; ++i) {
    dispatcher.handle({"tovarin_api", service_call("/api/meetings?hang=" + std::to_string(i)), {"main"}, count});
  }
  for (int i = 0; i < sign_in_hung; ++i) {
    dispatcher.handle({"supabase_auth", sign_in_call(origin, "grant_type=refresh_token&hang=" + std::to_string(i)),
                       {"main"}, count});
  }
  // Until every call waits on the server, or the count has not moved for 2 s.
  const long dispatched = service_hung + sign_in_hung;
  long held = 0;
  auto moved = Clock::now();
  const auto settle_until = Clock::now() + 60s;
  while (Clock::now() < settle_until && Clock::now() - moved < 2s) {
    const long now = held_on_server(server.port);
    if (now != held) moved = Clock::now();
    held = now;
    if (held >= dispatched) break;
    std::this_thread::sleep_for(50ms);
  }
  const long rss_flood = resident_kib();
  const long threads_flood = thread_count();

  std::vector<Probe> sign_ins, service_calls;
  for (int i = 0; i < probes; ++i) {
    auto sign_in = std::async(std::launch::async, [&] {
      return probe(dispatcher, "supabase_auth", sign_in_call(origin, "grant_type=password"), wait);
    });
    auto service = std::async(std::launch::async, [&] {
      return probe(dispatcher, "tovarin_api", service_call("/api/tasks?action=list"), wait);
    });
    sign_ins.push_back(sign_in.get());
    service_calls.push_back(service.get());
    // A probe that had to wait for a hung call to end says enough once.
    if (!sign_ins.back().ms || *sign_ins.back().ms > 1000 || !service_calls.back().ms ||
        *service_calls.back().ms > 1000) {
      break;
    }
  }

  std::printf("open-file limit           %ju: at most %zu transfers in flight\n", static_cast<uintmax_t>(files.rlim_cur),
              tovarin::net::transfer_cap_for(files.rlim_cur));
  std::printf("calls dispatched          %ld (%d service, %d sign-in)\n", dispatched, service_hung, sign_in_hung);
  std::printf("calls waiting on server   %ld\n", held);
  std::printf("threads                   %ld before, %ld with the calls hung\n", threads_before, threads_flood);
  const auto grown = static_cast<double>(rss_flood - rss_before);
  std::printf("memory                    +%ld KiB: %.1f KiB per waiting call, %.1f KiB per dispatched call\n",
              rss_flood - rss_before, held > 0 ? grown / static_cast<double>(held) : 0.0,
              grown / static_cast<double>(dispatched));
  std::printf("next sign-in              %s\n", shown(sign_ins, probe_wait).c_str());
  std::printf("next service call         %s\n", shown(service_calls, probe_wait).c_str());

  // The server goes away: every hung call ends with an error.
  stop_server(server);
  const auto end_until = Clock::now() + 60s;
  while (answered.load() < dispatched && Clock::now() < end_until) std::this_thread::sleep_for(20ms);
  std::printf("hung calls ended          %d of %ld after the server went away\n", answered.load(), dispatched);
  std::fflush(stdout);
  // Calls still queued on the runtime must not hold the exit.
  std::_Exit(answered.load() == dispatched ? 0 : 2);
}
