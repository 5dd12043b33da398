// The pure rules of the two proxies: which time-out a path gets, which
// methods, URLs and headers pass, and how a client that failed to build
// answers. Nothing here opens a connection.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "ipc/dispatcher.h"
#include "net/net_commands.h"
#include "net/service_api.h"
#include "net/sign_in.h"

#include "awaited_calls.h"

namespace tovarin::net {
namespace {

using testing::wait_service_api;
using testing::wait_sign_in;

using std::chrono::seconds;

// The error text of a result, or "" for a success.
template <typename T>
std::string error_of(const std::expected<T, std::string>& result) {
  // A success turns into "", so a call that should have been refused fails the comparison instead
  // of throwing.
  return result ? std::string() : result.error();
}

// The rule is a plain, case-sensitive prefix test with no regard for where a path segment ends.
// "/api/tasksx" therefore gets the long time-out, while "/api/task", one letter short, and
// "/API/TASKS" get 45 seconds. A query after the prefix changes nothing.
TEST(ServiceApiRules, TimeOutByPathPrefix) {
  const std::pair<const char*, seconds> cases[] = {
      {"/api/ai-agents-chat", seconds(310)},
      {"/api/ai-agents-chat?action=list", seconds(310)},
      {"/api/ai-agents-chat/sub", seconds(310)},
      {"/api/tasks", seconds(310)},
      {"/api/tasks?action=list", seconds(310)},
      {"/api/tasksx", seconds(310)},
      {"/api/meetings?limit=50", seconds(45)},
      {"/api/transcribe", seconds(45)},
      {"/API/TASKS", seconds(45)},
      {"/api/Ai-agents-chat", seconds(45)},
      {"/api/task", seconds(45)},
      {"/api/ai-agents-cha", seconds(45)},
      {"", seconds(45)},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(service_api_timeout(path), expected) << path;
}

// The leading slash is what ends the host when the path is put after the base. Without it,
// "@evil.example/x" would turn the base host into a user name, ".evil.example/" would lengthen the
// host and ":8443/api/tasks" would choose another port.
TEST(ServiceApiRules, PathMustStayOnTheBaseOrigin) {
  const std::pair<const char*, bool> cases[] = {
      {"/api/tasks?action=list", true},
      {"/api/meetings?id=a%20b", true},
      {"/@evil.example/x", true},  // a path segment, still on the base host
      {"//evil.example/x", true},  // likewise: the base already has its host
      {"@evil.example/x", false},
      {".evil.example/", false},
      {":8443/api/tasks", false},
      {"api/tasks", false},
      {"", false},
      {"/api/x y", false},
  };
  for (const auto& [path, ok] : cases) {
    auto url = service_api_url("https://app.tovarin.example", path);
    EXPECT_EQ(url.has_value(), ok) << path;
    if (url) {
      // Being accepted is not enough: the parsed host must still be the base's, which matters most
      // for the "@" and "//" paths.
      EXPECT_EQ(url->host, "app.tovarin.example") << path;
    } else {
      EXPECT_EQ(url.error(), "not a service path") << path;
    }
  }
}

// A client getter that must not be reached, answering as a failed build.
HttpClientResult unavailable() { return std::unexpected(std::string("HTTP client unavailable: boom")); }

TEST(ServiceApiRules, MethodCheckComesBeforeTheClient) {
  // The client's own error serves as a marker here: a case that ends with it has passed the method
  // check. "get" and "X-CUSTOM!" pass because any HTTP token will do, in either case. An empty
  // method, a space, a slash or a line break is refused before the client is asked for.
  const std::pair<const char*, const char*> cases[] = {
      {"GET", "HTTP client unavailable: boom"},
      {"PATCH", "HTTP client unavailable: boom"},
      {"get", "HTTP client unavailable: boom"},
      {"X-CUSTOM!", "HTTP client unavailable: boom"},
      {"", "invalid HTTP method"},
      {"GE T", "invalid HTTP method"},
      {"GET/", "invalid HTTP method"},
      {"GET\r\n", "invalid HTTP method"},
  };
  for (const auto& [method, error] : cases) {
    auto result = wait_service_api({method, "/api/tasks", std::nullopt, std::nullopt}, "https://app.tovarin.example",
                                   unavailable);
    ASSERT_FALSE(result) << method;
    EXPECT_EQ(result.error(), error) << method;
  }
}

// Scheme, host and port must equal the origin's, and the path must lie below "/auth/v1/". Host
// letters may differ in case and the default port 443 may be written out, but the path is compared
// in exact case. User info and a fragment are refused, even an empty fragment.
TEST(SignInRules, OnlyTheAuthOriginsAuthPaths) {
  const std::string origin = "https://proj.auth.example";
  // Plain dot segments are resolved before the path is compared: "/auth/v1/../v1/user" becomes
  // "/auth/v1/user" and passes, "/auth/v1/../admin" becomes "/auth/admin" and does not. Encoded
  // dots, slashes and backslashes in the path are refused outright, because a server that decodes
  // them later could arrive at another path. The same goes for the doubly encoded forms: %252e
  // decodes to %2e first.
  const std::pair<const char*, bool> cases[] = {
      {"https://proj.auth.example/auth/v1/token?grant_type=refresh_token", true},
      {"https://PROJ.Auth.Example/auth/v1/user", true},
      {"https://proj.auth.example:443/auth/v1/user", true},
      {"https://proj.auth.example/auth/v1/../v1/user", true},
      {"https://proj.auth.example/auth/v1", false},
      {"https://proj.auth.example/AUTH/V1/user", false},
      {"http://proj.auth.example/auth/v1/user", false},
      {"https://proj.auth.example:8443/auth/v1/user", false},
      {"https://user@proj.auth.example/auth/v1/user", false},
      {"https://user:pw@proj.auth.example/auth/v1/user", false},
      {"https://proj.auth.example/auth/v1/user#x", false},
      {"https://proj.auth.example/auth/v1/user#", false},
      {"https://proj.auth.example/auth/v1/%2e%2e/admin", false},
      {"https://proj.auth.example/auth/v1/%2E./admin", false},
      {"https://proj.auth.example/auth/v1/..\\admin", false},
      {"https://proj.auth.example/auth/v1/..%2fadmin", false},
      {"https://proj.auth.example/auth/v1/..%2Fadmin", false},
      {"https://proj.auth.example/auth/v1/..%5cadmin", false},
      {"https://proj.auth.example/auth/v1/..%5Cadmin", false},
      {"https://proj.auth.example/auth/v1/%252e%252e/admin", false},
      {"https://proj.auth.example/auth/v1/..%252fadmin", false},
      // In the query they are only data: a redirect address, for one.
      {"https://proj.auth.example/auth/v1/authorize?redirect_to=https%3A%2F%2Fapp.example%2F%25", true},
      {"https://proj.auth.example/auth/v1/../admin", false},
      {"https://proj.auth.example.evil/auth/v1/user", false},
      {"https://evil.example/auth/v1/user", false},
      {"/auth/v1/user", false},
      {"not a url", false},
  };
  for (const auto& [url, ok] : cases) {
    auto parsed = sign_in_url(url, origin);
    EXPECT_EQ(parsed.has_value(), ok) << url;
    if (!parsed) {
      // One text covers each reason for refusal, so callers cannot tell from it which part was
      // wrong.
      EXPECT_EQ(parsed.error(), "not the sign-in address") << url;
    }
  }
}

// Plain http passes when the origin itself is loopback, and port and scheme must still match it
// exactly. In the last check the URL does match its origin, so the refusal comes from the origin
// not being loopback.
TEST(SignInRules, LoopbackHttpOriginOnlyForLoopback) {
  EXPECT_TRUE(sign_in_url("http://127.0.0.1:47811/auth/v1/user", "http://127.0.0.1:47811"));
  EXPECT_FALSE(sign_in_url("http://127.0.0.1:47812/auth/v1/user", "http://127.0.0.1:47811"));
  EXPECT_FALSE(sign_in_url("https://127.0.0.1:47811/auth/v1/user", "http://127.0.0.1:47811"));
  // A plain-http origin that is not loopback would carry passwords in the clear.
  EXPECT_FALSE(sign_in_url("http://auth.example/auth/v1/user", "http://auth.example"));
}

TEST(SignInRules, Methods) {
  // Accepted methods come back in upper case, and nullptr marks a refusal. PATCH and HEAD are
  // valid HTTP but not on the list, and "POST " shows that nothing is trimmed.
  const std::pair<const char*, const char*> cases[] = {
      {"post", "POST"}, {"Get", "GET"}, {"PUT", "PUT"}, {"delete", "DELETE"},
      {"PATCH", nullptr}, {"HEAD", nullptr}, {"", nullptr}, {"POST ", nullptr},
  };
  for (const auto& [method, expected] : cases) {
    auto upper = sign_in_method(method);
    if (expected) {
      // The "?" makes a wrongly refused method show up as a mismatch instead of an exception.
      EXPECT_EQ(upper.value_or("?"), expected) << method;
    } else {
      EXPECT_EQ(error_of(upper), "not a sign-in method") << method;
    }
  }
}

// The headers pass through a list of allowed names: Cookie and origin drop out here. Names are
// matched without regard to case and sent in lower case. Order and duplicates survive, so apikey
// appears twice, with "k" and then "k2".
TEST(SignInRules, ForwardedRequestHeaders) {
  const TextPairs given = {{"Authorization", "Bearer t"}, {"APIKEY", "k"},       {"Cookie", "s=1"},
                           {"content-type", "a/b"},      {"X-Client-Info", "c"}, {"apikey", "k2"},
                           {"X-Supabase-Api-Version", "v"}, {"Accept", "*/*"},    {"origin", "x"}};
  const HttpHeaders expected = {{"authorization", "Bearer t"}, {"apikey", "k"},        {"content-type", "a/b"},
                                {"x-client-info", "c"},       {"apikey", "k2"},       {"x-supabase-api-version", "v"},
                                {"accept", "*/*"}};
  EXPECT_EQ(forwarded_sign_in_headers(given), expected);
}

// Both cookies are dropped, as are values holding DEL or bytes above it, while a tab may stay. The
// result is a list of pairs and not an object, since an object could not keep both x-dup values.
TEST(SignInRules, AnswerHeaderFilter) {
  const HttpHeaders answer = {{"content-type", "application/json"},
                              {"set-cookie", "a=1"},
                              {"x-tab", "a\tb"},
                              {"x-high", "caf\xc3\xa9"},
                              {"x-del", std::string("a\x7f")},
                              {"set-cookie", "b=2"},
                              {"x-dup", "1"},
                              {"x-dup", "2"}};
  EXPECT_EQ(answer_header_pairs(answer),
            Json::parse(R"([["content-type","application/json"],["x-tab","a\tb"],["x-dup","1"],["x-dup","2"]])"));
}

// The order is address, method, size, client. The first case breaks both the address and the
// method rule, and the address error must win. The last two sit on either side of the limit: a
// body of 65536 bytes gets as far as the client, one byte more does not.
TEST(SignInRules, RefusalsComeInOrderBeforeTheClient) {
  const std::string origin = "https://proj.auth.example";
  const std::string url = origin + "/auth/v1/token?grant_type=password";
  struct Case {
    SignInCall call;
    const char* error;
  } cases[] = {
      {{"PATCH", origin + "/nope", {}, std::nullopt}, "not the sign-in address"},
      {{"PATCH", url, {}, std::nullopt}, "not a sign-in method"},
      {{"POST", url, {}, std::string(65'537, 'a')}, "sign-in request too large"},
      {{"POST", url, {}, std::string(65'536, 'a')}, "HTTP client unavailable: boom"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(wait_sign_in(c.call, origin, unavailable)), c.error);
}

TEST(HttpRules, TokensAndHeaderValues) {
  EXPECT_TRUE(is_http_token("PROPFIND"));
  EXPECT_TRUE(is_http_token("x-client-info"));
  for (const char* bad : {"", "a b", "a/b", "a:b", "\xc3\xa9"}) EXPECT_FALSE(is_http_token(bad)) << bad;
  EXPECT_TRUE(is_header_value_safe("Bearer a.b.c"));
  EXPECT_TRUE(is_header_value_safe("a\tb"));
  // Bytes above 0x7F are accepted by this check, although answer_header_pairs leaves out a header
  // with the same value.
  EXPECT_TRUE(is_header_value_safe("caf\xc3\xa9"));
  // The NUL case needs its explicit length of 3; built from a plain literal, the string would end
  // at the NUL and hold just "a".
  for (const std::string& bad : {std::string("a\rb"), std::string("a\nb"), std::string("a\0b", 3), std::string("\x7f")}) {
    EXPECT_FALSE(is_header_value_safe(bad));
  }
}

// Eight threads ask for the client at once. One build must serve them all, and its failure must
// also be the answer to a later call, with no second attempt.
TEST(HttpClientCell, AFailedBuildIsKeptAndNeverRetried) {
  std::atomic<int> builds = 0;
  HttpClientCell cell([&]() -> std::expected<std::shared_ptr<HttpClient>, std::string> {
    ++builds;
    // The pause keeps the first build running while the other threads arrive; a cell that let them
    // in would count more than one build.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return std::unexpected(std::string("no TLS backend"));
  });
  std::vector<std::thread> callers;
  // Sized before the threads start, so each one writes its own element without a lock and the
  // vector does not move. The joins come before the reading.
  std::vector<std::string> errors(8);
  for (size_t i = 0; i < errors.size(); ++i) {
    callers.emplace_back([&, i] { errors[i] = error_of(cell.get()); });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(builds.load(), 1);
  for (const auto& e : errors) EXPECT_EQ(e, "HTTP client unavailable: no TLS backend");
  EXPECT_EQ(error_of(cell.get()), "HTTP client unavailable: no TLS backend");
  EXPECT_EQ(builds.load(), 1);
}

TEST(HttpClientCell, ProcessClientsBuild) {
  EXPECT_TRUE(get_api_http_client());
  EXPECT_TRUE(get_auth_http_client());
  // Two calls must hand out the same object, not two equal clients.
  EXPECT_EQ(get_api_http_client()->get(), get_api_http_client()->get());
}

TEST(NetCommands, RegisteredWithTheDispatcher) {
  Runtime runtime(1, 1, 1, std::chrono::milliseconds(100));
  Dispatcher dispatcher(runtime);
  register_net_commands(dispatcher);
  // Turns the dispatcher's callback into a blocking call. The callback refers to the local
  // promise, which works because get() does not return before the answer is set.
  const auto run = [&](const char* command, Json args) {
    std::promise<CommandResult> answer;
    dispatcher.handle({command, std::move(args), {"main"}, [&](CommandResult r) { answer.set_value(std::move(r)); }});
    return answer.get_future().get();
  };
  // The missing key is reported with the names of both the key and the command, in this exact
  // text.
  EXPECT_EQ(error_of(run("tovarin_api", Json::object())),
            "invalid args `method` for command `tovarin_api`: command tovarin_api missing required key method");
  // This call and the next carry complete arguments but break a proxy's own rule. Getting that
  // proxy's error back shows that the command name leads to the right one, and both stop before a
  // request is sent.
  EXPECT_EQ(error_of(run("tovarin_api", {{"method", "GE T"}, {"path", "/api/tasks"}})), "invalid HTTP method");
  EXPECT_EQ(error_of(run("supabase_auth",
                         {{"method", "POST"}, {"url", "https://evil.example/auth/v1/token"}, {"headers", Json::array()}})),
            "not the sign-in address");
}

}  // namespace
}  // namespace tovarin::net
