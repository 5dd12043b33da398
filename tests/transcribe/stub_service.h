// The local stub service (tests/service/stub.mjs) in a child process on an
// ephemeral loopback port, and its control API.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "net/http_client.h"
#include "util/json.h"

extern char** environ;

namespace tovarin::testing {

class StubService {
 public:
  StubService() {
    int out[2];
    // Both ends close on exec, so the child keeps just the copy that dup2 puts on its standard
    // output. Once the parent has closed its own write end, a child that exits early ends the read
    // loop below instead of leaving it blocked.
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const std::string script = std::string(TOVARIN_SOURCE_DIR) + "/tests/service/stub.mjs";
    char* argv[] = {const_cast<char*>("node"), const_cast<char*>(script.c_str()), const_cast<char*>("--port"),
                    const_cast<char*>("0"), nullptr};
    // Port 0 lets the system pick a free port, so the address has to be read back from the child.
    // posix_spawnp looks node up on PATH and returns the error number itself.
    const int spawned = ::posix_spawnp(&pid_, "node", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) throw std::runtime_error("could not start node");
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(out[0]);
    // A line that is not JSON, such as the empty one of a child that died early, becomes null here
    // and ends in the exception below.
    const Json hello = parse_json(line).value_or(Json(nullptr));
    if (!hello.is_object() || !hello.contains("url")) throw std::runtime_error("stub did not start: " + line);
    url_ = hello["url"].get<std::string>();
    client_ = *net::HttpClient::build(net::api_client_options());
  }
  // Waits for the child after the signal, so that no zombie process is left behind.
  ~StubService() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  // Two copies would both signal and wait for the same process id.
  StubService(const StubService&) = delete;
  StubService& operator=(const StubService&) = delete;

  const std::string& url() const { return url_; }

  // Throws when the request itself fails. The HTTP status is not looked at, and an answer that is
  // not JSON comes back as null. With a null body, neither a body nor a Content-Type is set.
  Json control(const std::string& method, const std::string& route, const Json& body = nullptr) const {
    net::HttpRequest request;
    request.method = method;
    request.url = url_ + "/__control/" + route;
    if (!body.is_null()) {
      request.headers = {{"Content-Type", "application/json"}};
      request.body = to_compact_text(body);
    }
    auto answer = client_->send(request);
    if (!answer) throw std::runtime_error("control call failed: " + answer.error().message);
    return parse_json(answer->body).value_or(Json(nullptr));
  }

  // The empty object is not null, so control() sends it as the body {}.
  void reset() const { control("POST", "reset", Json::object()); }
  void faults(const Json& list) const { control("POST", "faults", list); }
  void transcripts(const Json& list) const { control("POST", "transcripts", list); }
  Json requests() const { return control("GET", "requests"); }
  // An access token of a fresh session, and its account id.
  std::pair<std::string, std::string> session(const std::string& email = "user@tovarin.test") const {
    const Json s = control("POST", "session", Json{{"email", email}});
    return {s["access_token"].get<std::string>(), s["user"]["id"].get<std::string>()};
  }
  std::string add_user(const std::string& email) const {
    return control("POST", "users", Json{{"email", email}, {"password", "pw"}})["id"].get<std::string>();
  }
  // The transcription requests received.
  Json transcribe_requests() const {
    // An array from the start, so that no match gives [] and not null.
    Json out = Json::array();
    for (const auto& r : requests())
      if (r["path"] == "/api/transcribe") out.push_back(r);
    return out;
  }

 private:
  pid_t pid_ = 0;
  std::string url_;
  std::shared_ptr<net::HttpClient> client_;
};

}  // namespace tovarin::testing
