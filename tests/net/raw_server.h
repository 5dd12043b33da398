// A tiny HTTP/1.1 server on 127.0.0.1 for transport tests. It answers with
// whatever bytes the test scripts, so it can produce what a well-behaved
// server never would: header bytes above 0x7E, lying lengths, resets mid-body.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tovarin::net::testing {

struct RawRequest {
  std::string method;
  std::string target;
  // Header lines as received, "Name: value", in order.
  std::vector<std::string> header_lines;
  std::string body;

  // The argument must already be lower case, because only the received name is folded: "X-Tab: a"
  // matches "x-tab". A line without a colon is compared whole.
  bool has_header(std::string_view lower_name) const {
    for (const std::string& line : header_lines) {
      std::string name = line.substr(0, line.find(':'));
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (name == lower_name) return true;
    }
    return false;
  }
};

// Holds the accepted socket and closes it on destruction, unless reset() has done so already. An
// fd_ of -1 means closed.
class RawConnection {
 public:
  explicit RawConnection(int fd) : fd_(fd) {}
  void write(std::string_view bytes) {
    while (!bytes.empty()) {
      // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
      // closed connection into an error; otherwise SIGPIPE would end the test process.
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }
  // Ends the connection with a TCP reset instead of an orderly close.
  void reset() {
    // Lingering switched on with a time of zero makes close drop unsent data and send a reset.
    linger l{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd_);
    // Keeps the destructor and serve() from using a descriptor number that may by now belong to
    // something else.
    fd_ = -1;
  }
  int fd() const { return fd_; }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_;
};

// The handler answers one request; the connection closes after it (unless the
// handler keeps it, e.g. to hang until the server stops).
using RawHandler = std::function<void(const RawRequest&, RawConnection&)>;

// The length is counted from the body, so "hi" gives "Content-Length: 2". Pass with_length as
// false to put a different length in headers, or to let the close mark the end of the body.
inline std::string http_answer(int status, const std::vector<std::string>& headers, std::string_view body,
                               bool with_length = true) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
  for (const std::string& h : headers) out += h + "\r\n";
  if (with_length) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "Connection: close\r\n\r\n";
  out += body;
  return out;
}

// One thread accepts, reads and runs the handler, one connection at a time. A handler that blocks
// therefore holds up later connections and the destructor's join.
class RawServer {
 public:
  explicit RawServer(RawHandler handler) : handler_(std::move(handler)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, which getsockname can report once the socket is
    // bound.
    addr.sin_port = 0;
    ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listen_fd_, 16);
    socklen_t len = sizeof addr;
    getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, when the socket is already listening, so url() can be used as soon as the
    // constructor returns.
    thread_ = std::thread([this] { serve(); });
  }
  ~RawServer() {
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    ::close(listen_fd_);
    thread_.join();
  }

  int port() const { return port_; }
  std::string url(std::string_view path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  // Counts accepted connections, including those whose request did not arrive in full; requests()
  // holds just the complete ones.
  int connections() const { return connections_.load(); }
  std::vector<RawRequest> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    while (!stopping_) {
      pollfd p{listen_fd_, POLLIN, 0};
      // The short wait lets the loop look at stopping_ again about every 50 ms while idle.
      if (::poll(&p, 1, 50) <= 0) continue;
      const int fd = ::accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) continue;
      ++connections_;
      RawConnection conn(fd);
      RawRequest request;
      if (!read_request(fd, request)) continue;
      {
        // The request is stored before the handler answers, so a client that has its answer can
        // already find it in requests(). The lock is released first, so the handler may call
        // requests() itself.
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      handler_(request, conn);
      if (conn.fd() >= 0) ::shutdown(conn.fd(), SHUT_WR);
    }
  }

  // Returns false when the peer closes, fails or stays silent for five seconds; serve() then drops
  // the connection unanswered.
  bool read_request(int fd, RawRequest& request) {
    std::string data;
    char buffer[65536];
    size_t head_end;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
      if (!read_some(fd, buffer, sizeof buffer, data)) return false;
    }
    const std::string head = data.substr(0, head_end);
    size_t line_end = head.find("\r\n");
    const std::string first = head.substr(0, line_end);
    request.method = first.substr(0, first.find(' '));
    // The target lies between the first and last space: in "GET /a HTTP/1.1" these are at 3 and 6,
    // which leaves two characters, "/a".
    request.target = first.substr(first.find(' ') + 1, first.rfind(' ') - first.find(' ') - 1);
    size_t length = 0;
    // line_end is the line break before the next header; it becomes npos after the last one.
    while (line_end != std::string::npos) {
      const size_t next = head.find("\r\n", line_end + 2);
      std::string line = head.substr(line_end + 2, next == std::string::npos ? std::string::npos : next - line_end - 2);
      request.header_lines.push_back(line);
      std::string lower = line;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // 15 is the length of "content-length:", and stoul skips the space after it.
      if (lower.starts_with("content-length:")) length = std::stoul(line.substr(15));
      line_end = next;
    }
    // Drops the head and its blank line. What is left is the part of the body that came with the
    // head.
    data.erase(0, head_end + 4);
    while (data.size() < length) {
      if (!read_some(fd, buffer, sizeof buffer, data)) return false;
    }
    request.body = data.substr(0, length);
    return true;
  }

  bool read_some(int fd, char* buffer, size_t size, std::string& data) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return false;
    const ssize_t n = ::recv(fd, buffer, size, 0);
    if (n <= 0) return false;
    data.append(buffer, static_cast<size_t>(n));
    return true;
  }

  RawHandler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  std::mutex mutex_;
  std::vector<RawRequest> requests_;
  std::thread thread_;
};

}  // namespace tovarin::net::testing
