// The proxies and the client against a scripted loopback server: what goes on
// the wire, and what comes back from answers no tidy server would send.
#include <gtest/gtest.h>

#include <poll.h>

#include "net/service_api.h"
#include "net/sign_in.h"
#include "awaited_calls.h"
#include "raw_server.h"

namespace tovarin::net {
namespace {

using testing::http_answer;
using testing::RawConnection;
using testing::RawRequest;
using testing::RawServer;
using testing::wait_service_api;
using testing::wait_sign_in;

// The cell is a function-local static, so the tests that pass this getter share one cell, set up
// on the first call. The proxies take the getter itself and ask it for the client.
HttpClientResult api_client() {
  static HttpClientCell cell([] { return HttpClient::build(api_client_options()); });
  return cell.get();
}

// Sign-in has a cell of its own because its client is built from different options.
HttpClientResult auth_client() {
  static HttpClientCell cell([] { return HttpClient::build(auth_client_options()); });
  return cell.get();
}

// Scheme, host and port with no trailing slash, since the paths the tests append begin with one.
std::string origin_of(const RawServer& server) { return "http://127.0.0.1:" + std::to_string(server.port()); }

// Answers every request with the same bytes.
RawServer answering(std::string bytes) {
  // The bytes are captured by value because the handler runs after this function has returned.
  return RawServer([bytes](const RawRequest&, RawConnection& c) { c.write(bytes); });
}

// Waits until the client goes away, sending nothing.
void hang(const RawRequest&, RawConnection& c) {
  pollfd p{c.fd(), POLLIN, 0};
  char byte;
  // recv gives 0 when the client closes and a negative value on a reset, and either ends the loop.
  // Further request bytes are read and dropped. Ten seconds of silence end it too, so a handler
  // cannot block forever.
  while (::poll(&p, 1, 10'000) > 0 && ::recv(c.fd(), &byte, 1, 0) > 0) {
  }
}

TEST(ServiceApiTransport, SendsExactlyTheRequestItWasGiven) {
  RawServer server = answering(http_answer(200, {"Content-Type: application/json"}, R"({"ok":true})"));
  // Above 1 MiB, where libcurl would otherwise wait for "100 Continue".
  const std::string big(2'000'000, 'x');
  // The header lists are compared whole and in order, so an extra line such as "Expect:
  // 100-continue" fails the case. An empty token must behave like a missing one and send no
  // Authorization line.
  struct Case {
    std::optional<std::string> token;
    std::optional<std::string> body;
    std::vector<std::string> headers;
  } cases[] = {
      {std::nullopt, std::nullopt, {"Content-Type: application/json"}},
      {"", std::nullopt, {"Content-Type: application/json"}},
      {"tok.en", "{}", {"Content-Type: application/json", "Authorization: Bearer tok.en", "Content-Length: 2"}},
      {"t", big, {"Content-Type: application/json", "Authorization: Bearer t", "Content-Length: 2000000"}},
  };
  for (const Case& c : cases) {
    auto result = wait_service_api({"POST", "/api/ai-agents-chat?action=x", c.token, c.body}, origin_of(server), api_client);
    ASSERT_TRUE(result) << result.error();
    // One server sees all the cases in turn, so the last request it recorded belongs to this case.
    const RawRequest seen = server.requests().back();
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, "/api/ai-agents-chat?action=x");
    std::vector<std::string> headers;
    for (const std::string& line : seen.header_lines) {
      // Host changes with the server's port, and a POST without a body may carry a zero length.
      // Other lengths stay in the list, so "Content-Length: 2" is still checked.
      if (!line.starts_with("Host:") && !line.starts_with("Content-Length: 0")) headers.push_back(line);
    }
    EXPECT_EQ(headers, c.headers);
    EXPECT_EQ(seen.body, c.body.value_or(""));
  }
}

TEST(ServiceApiTransport, MethodsGoOutAsGiven) {
  RawServer server = answering(http_answer(200, {}, ""));
  // Lower-case "get" must stay as it is, unlike in the sign-in proxy, which sends "post" as POST.
  // PROPFIND shows that less common methods pass too.
  for (const char* method : {"GET", "PATCH", "DELETE", "get", "PROPFIND"}) {
    ASSERT_TRUE(wait_service_api({method, "/api/tasks", std::nullopt, std::nullopt}, origin_of(server), api_client));
    EXPECT_EQ(server.requests().back().method, method);
  }
}

TEST(ServiceApiTransport, AnswerBodies) {
  // A 40 KB answer that would overflow a runtime worker's stack once copied.
  const std::string kDeep = std::string(20'000, '[') + std::string(20'000, ']');
  struct Case {
    int status;
    std::vector<std::string> headers;
    std::string body;
    Record expected;
  } cases[] = {
      {200, {"Content-Type: application/json"}, R"({"z":1,"a":[true]})", Record::parse(R"({"a":[true],"z":1})")},
      {200, {}, "[1,2]", Record::array({1, 2})},
      {200, {}, R"("quoted")", "quoted"},
      {200, {}, "plain words", "plain words"},
      {204, {}, "", ""},
      {401, {}, R"({"error":"Unauthorized"})", Record::parse(R"({"error":"Unauthorized"})")},
      {502, {"Content-Type: text/html"}, "<html>Bad gateway</html>", "<html>Bad gateway</html>"},
      {200, {}, "bad \xff byte", "bad \xef\xbf\xbd byte"},
      {200, {"Content-Type: text/plain; charset=ISO-8859-1"}, "caf\xe9", "caf\xc3\xa9"},
      {200, {"Content-Type: text/plain; charset=\"utf-8\""}, "caf\xc3\xa9", "caf\xc3\xa9"},
      {200, {"Content-Type: text/plain; charset=no-such-charset"}, "caf\xe9", "caf\xef\xbf\xbd"},
      // What a JavaScript service writes for a lone surrogate still reads as JSON.
      {200, {}, R"({"a":"x\ud800"})", Record::parse(R"({"a":"x\ufffd"})")},
      // Nested too deep to handle safely: handed back as text, like any body
      // that does not parse.
      {200, {}, kDeep, kDeep},
  };
  for (const Case& c : cases) {
    // Each case needs a server of its own, because a server made by answering has one fixed
    // answer.
    RawServer server = answering(http_answer(c.status, c.headers, c.body));
    auto result = wait_service_api({"GET", "/api/meetings?limit=50", "t", std::nullopt}, origin_of(server), api_client);
    ASSERT_TRUE(result) << result.error();
    // Comparing the dumped text checks key order and types as well as values. The body
    // {"z":1,"a":[true]} must come out with "a" before "z", and an empty body as "" instead of
    // null.
    EXPECT_EQ(result->dump(), Record({{"body", c.expected}, {"status", c.status}}).dump()) << c.body;
  }
}

TEST(ServiceApiTransport, AnAnswerAbove32MiBIsRefused) {
  // 33,554,432 bytes, or 512 of the 64 KiB chunks below.
  constexpr size_t kLimit = 32 * 1024 * 1024;
  const std::string chunk(64 * 1024, 'x');
  const auto endless = [&](const RawRequest&, RawConnection& c) {
    // With neither a length nor chunked encoding the body lasts until the connection closes, so
    // the client can notice the excess only by counting what arrives. The loop gives up after 514
    // chunks, two past the limit.
    c.write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n");
    // Until the client goes away, and a little beyond the limit at most.
    for (size_t sent = 0; sent <= kLimit + chunk.size(); sent += chunk.size()) c.write(chunk);
  };
  const auto declared = [](const RawRequest&, RawConnection& c) {
    // Only the header is sent. Refusing it as too large, not as cut short, means the declared
    // length is judged before any body is read.
    c.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kLimit + 1) + "\r\n\r\n");
  };
  // The two quotes count towards the limit: 2 + (kLimit - 2) bytes is exactly kLimit, the largest
  // answer still accepted.
  const std::string largest = "\"" + std::string(kLimit - 2, 'x') + "\"";
  const auto exactly_the_limit = [&](const RawRequest&, RawConnection& c) { c.write(http_answer(200, {}, largest)); };
  const std::pair<const char*, testing::RawHandler> refused[] = {{"endless", endless}, {"declared", declared}};
  for (const auto& [name, handler] : refused) {
    RawServer server(handler);
    auto result = wait_service_api({"GET", "/api/tasks", std::nullopt, std::nullopt}, origin_of(server), api_client);
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error(), "service answer too large") << name;
  }
  RawServer server(exactly_the_limit);
  auto result = wait_service_api({"GET", "/api/tasks", std::nullopt, std::nullopt}, origin_of(server), api_client);
  ASSERT_TRUE(result) << result.error();
  // The body was parsed as a JSON string, so its quotes are gone and kLimit - 2 characters remain.
  // get_ref reads the size without copying 32 MiB.
  EXPECT_EQ((*result)["body"].get_ref<const std::string&>().size(), kLimit - 2);
}

TEST(ServiceApiTransport, ABodyThatDoesNotArriveWholeIsAnError) {
  const auto cut_by_reset = [](const RawRequest&, RawConnection& c) {
    // Six of the promised 100 bytes. The pause that follows gives them time to reach the client,
    // because a reset may discard data not yet read, and the failure should come in the middle of
    // the body.
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"ok\":");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    c.reset();
  };
  const std::pair<const char*, testing::RawHandler> cases[] = {
      {"lying length", [](const RawRequest&, RawConnection& c) { c.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"ok\":"); }},
      {"reset mid-body", cut_by_reset},
      {"chunked, cut",
       [](const RawRequest&, RawConnection& c) { c.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n"); }},
      {"reset before answering", [](const RawRequest&, RawConnection& c) { c.reset(); }},
  };
  for (const auto& [name, handler] : cases) {
    RawServer server(handler);
    auto result = wait_service_api({"GET", "/api/tasks", std::nullopt, std::nullopt}, origin_of(server), api_client);
    // Without this rule a part could pass for a whole answer: the cut chunked case carries a
    // complete "hello" chunk and lacks only the closing zero-size one, so it would read as plain
    // text.
    EXPECT_FALSE(result) << name;
  }
}

TEST(ServiceApiTransport, UnsafeTokenOrPathSendsNothing) {
  RawServer server = answering(http_answer(200, {}, "{}"));
  // A line break in the token would start a header line of its own. The last value shows that
  // other control characters are refused as well.
  for (const char* token : {"a\r\nX-Evil: 1", "a\nb", "a\x01"}) {
    auto result = wait_service_api({"GET", "/api/tasks", token, std::nullopt}, origin_of(server), api_client);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "error building request: invalid value for header Authorization");
  }
  EXPECT_EQ(wait_service_api({"GET", "@127.0.0.2/x", "t", std::nullopt}, origin_of(server), api_client).error(),
            "not a service path");
  // Counted after all the calls above, so each of them was turned down before a connection was
  // opened.
  EXPECT_EQ(server.connections(), 0);
}

TEST(HttpClientTransport, TimeOutAndRefusedConnectionAreTold) {
  RawServer slow(hang);
  auto client = *api_client();
  HttpRequest request;
  request.url = slow.url("/api/meetings");
  request.timeout = std::chrono::milliseconds(300);
  const auto started = std::chrono::steady_clock::now();
  auto timed_out = client->send(request);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().kind, HttpErrorKind::Timeout);
  // The server would stay silent for up to ten seconds, so ending within three shows that the
  // client's own 300 ms limit stopped the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));

  int closed_port;
  {
    // The server lives only long enough to be given a port. After this block nothing listens
    // there, so the port number has to be read before the block ends.
    RawServer gone = answering("");
    closed_port = gone.port();
  }
  request.url = "http://127.0.0.1:" + std::to_string(closed_port) + "/";
  auto refused = client->send(request);
  ASSERT_FALSE(refused);
  // The request still carries the 300 ms limit, so the kind matters: a refused connection must not
  // be reported as a time-out.
  EXPECT_EQ(refused.error().kind, HttpErrorKind::Connect);
  EXPECT_TRUE(refused.error().message.starts_with("error sending request for url (http://127.0.0.1:")) << refused.error().message;
}

TEST(HttpClientTransport, RedirectsKeepTheTokenAtHome) {
  RawServer other([](const RawRequest&, RawConnection& c) { c.write(http_answer(200, {}, "other")); });
  // Taken before home is made, because home's handler refers to it. Both other and this text are
  // declared first and so outlive that handler.
  const std::string other_url = other.url("/landed");
  RawServer home([&](const RawRequest& r, RawConnection& c) {
    if (r.target == "/same") return c.write(http_answer(302, {"Location: /final"}, "moved"));
    if (r.target == "/see-other") return c.write(http_answer(303, {"Location: /final"}, ""));
    if (r.target == "/away") return c.write(http_answer(307, {"Location: " + other_url}, ""));
    if (r.target == "/plain-http") return c.write(http_answer(301, {"Location: http://tovarin.invalid/x"}, ""));
    if (r.target == "/loop") return c.write(http_answer(302, {"Location: /loop"}, ""));
    c.write(http_answer(200, {}, "home"));
  });
  auto client = *api_client();
  const auto send = [&](const char* method, const char* path) {
    HttpRequest request;
    request.method = method;
    request.url = home.url(path);
    // Every request carries the token and a body, so each hop shows which of the two was kept.
    request.headers = {{"Authorization", "Bearer secret"}};
    request.body = "{}";
    return client->send(request);
  };

  // A 302 turns the POST into a GET. The target is on the same origin, so the token goes along,
  // and "home" is the handler's answer for /final.
  auto same = send("POST", "/same");
  ASSERT_TRUE(same) << same.error().message;
  EXPECT_EQ(same->body, "home");
  EXPECT_EQ(home.requests().back().method, "GET");
  EXPECT_TRUE(home.requests().back().has_header("authorization"));

  // A 303 asks for the result to be fetched with GET, so even a PUT changes method and loses its
  // body.
  ASSERT_TRUE(send("PUT", "/see-other"));
  EXPECT_EQ(home.requests().back().method, "GET");
  EXPECT_EQ(home.requests().back().body, "");

  auto away = send("POST", "/away");
  ASSERT_TRUE(away) << away.error().message;
  EXPECT_EQ(away->body, "other");
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_EQ(other.requests()[0].method, "POST");
  EXPECT_EQ(other.requests()[0].body, "{}");
  EXPECT_FALSE(other.requests()[0].has_header("authorization"));

  // The first request is plain http too, but to loopback. The redirect leads to plain http on
  // another host and is refused as a redirect, not tried and reported as a failed connection.
  auto plain = send("GET", "/plain-http");
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().kind, HttpErrorKind::Redirect);

  // /loop points at itself, so only a limit on the number of hops can end this call.
  auto loop = send("GET", "/loop");
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().kind, HttpErrorKind::Redirect);
  EXPECT_TRUE(loop.error().message.ends_with("too many redirects"));
}

TEST(HttpClientTransport, RedirectWithoutLocationIsAnAnswer) {
  RawServer server = answering(http_answer(302, {}, "no location"));
  // With no address to follow, the 302 is handed to the page like any other status.
  auto result = wait_service_api({"GET", "/api/tasks", std::nullopt, std::nullopt}, origin_of(server), api_client);
  ASSERT_TRUE(result);
  EXPECT_EQ((*result)["status"], 302);
  EXPECT_EQ((*result)["body"], "no location");
}

// ---- sign-in proxy ----

SignInCall sign_in_call(const RawServer& server, std::string method = "POST",
                        std::optional<std::string> body = std::string("{}")) {
  return {std::move(method), server.url("/auth/v1/token?grant_type=password"), {}, std::move(body)};
}

TEST(SignInTransport, ForwardsOnlyTheSixHeadersAndTheBody) {
  RawServer server = answering(http_answer(200, {"Content-Type: application/json"}, "{}"));
  // 65,536 bytes is the largest body the proxy takes; the next test sends one more. The lower-case
  // method must reach the server as POST.
  SignInCall call = sign_in_call(server, "post", std::string(65'536, 'b'));
  // Of these six pairs only Cookie is dropped. Names go out in lower case and in the order given,
  // both apikey values are kept, and the empty x-client-info is sent as a header without a value.
  call.headers = {{"APIKEY", "k"}, {"Cookie", "s=1"}, {"Authorization", "Bearer t"}, {"x-client-info", ""},
                  {"apikey", "k2"}, {"Content-Type", "application/json"}};
  auto result = wait_sign_in(call, origin_of(server), auth_client);
  ASSERT_TRUE(result) << result.error();
  const RawRequest seen = server.requests().back();
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.target, "/auth/v1/token?grant_type=password");
  std::vector<std::string> headers;
  for (const std::string& line : seen.header_lines) {
    if (!line.starts_with("Host:")) headers.push_back(line);
  }
  // An exact list also catches headers nobody asked for, such as the form Content-Type that
  // libcurl adds to a POST by default.
  EXPECT_EQ(headers, (std::vector<std::string>{"apikey: k", "authorization: Bearer t", "x-client-info:", "apikey: k2",
                                               "content-type: application/json", "Content-Length: 65536"}));
  EXPECT_EQ(seen.body.size(), 65'536u);

  // A POST without a body must still state a length of 0, and no content type may be made up for
  // it.
  SignInCall logout{"POST", server.url("/auth/v1/logout?scope=local"), {{"apikey", "k"}}, std::nullopt};
  ASSERT_TRUE(wait_sign_in(logout, origin_of(server), auth_client));
  headers.clear();
  const RawRequest logout_seen = server.requests().back();
  for (const std::string& line : logout_seen.header_lines) {
    if (!line.starts_with("Host:")) headers.push_back(line);
  }
  EXPECT_EQ(headers, (std::vector<std::string>{"apikey: k", "Content-Length: 0"}));
}

TEST(SignInTransport, RefusesBeforeConnecting) {
  RawServer server = answering(http_answer(200, {}, "{}"));
  SignInCall bad_value = sign_in_call(server);
  // If it were sent, the line break would end the apikey header and make X-Evil a header of its
  // own.
  bad_value.headers = {{"apikey", "k\r\nX-Evil: 1"}};
  EXPECT_FALSE(wait_sign_in(bad_value, origin_of(server), auth_client));
  EXPECT_EQ(wait_sign_in(sign_in_call(server, "POST", std::string(65'537, 'b')), origin_of(server), auth_client).error(),
            "sign-in request too large");
  // Checked after both calls: neither the bad header value nor the body one byte over the limit
  // opened a connection.
  EXPECT_EQ(server.connections(), 0);
}

TEST(SignInTransport, AnswerHeadersAndBody) {
  // Both spellings of Set-Cookie must disappear, and so must X-High, whose value is not plain
  // ASCII. The repeated Vary stays as two pairs in order, and names come back in lower case.
  const std::string answer =
      "HTTP/1.1 400 Bad Request\r\n"
      "Content-Type: application/json\r\n"
      "Set-Cookie: a=1\r\n"
      "X-High: caf\xc3\xa9\r\n"
      "set-cookie: b=2\r\n"
      "X-Supabase-Api-Version: 2024-01-01\r\n"
      "Vary: Origin\r\n"
      "Vary: Accept\r\n"
      "Content-Length: 9\r\n"
      "Connection: close\r\n\r\n"
      "{\"e\":\"\xff\"}";
  RawServer server = answering(answer);
  auto result = wait_sign_in(sign_in_call(server), origin_of(server), auth_client);
  ASSERT_TRUE(result) << result.error();
  // The single byte \xff becomes U+FFFD, three bytes in UTF-8, so the body text grows from 9 to 11
  // bytes while the content-length header still tells the 9 that were sent.
  EXPECT_EQ(result->dump(), Record::parse(R"({"body":"{\"e\":\"\ufffd\"}","headers":[["content-type","application/json"],)"
                                          R"(["x-supabase-api-version","2024-01-01"],["vary","Origin"],["vary","Accept"],)"
                                          R"(["content-length","9"],["connection","close"]],"status":400})")
                                .dump());
}

TEST(SignInTransport, ChunkedAnswerTrailersAreNotHeaders) {
  // The chunks of 3, 3 and 1 bytes join to {"a":1}. X-Late comes after the closing zero-size
  // chunk, so it must not be listed, while the Trailer header that announces it is an ordinary
  // header and stays.
  RawServer server = answering(
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: X-Late\r\n\r\n"
      "3\r\n{\"a\r\n3\r\n\":1\r\n1\r\n}\r\n0\r\nX-Late: v\r\n\r\n");
  auto result = wait_sign_in(sign_in_call(server), origin_of(server), auth_client);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ((*result)["body"], R"({"a":1})");
  EXPECT_EQ((*result)["headers"].dump(), R"([["transfer-encoding","chunked"],["trailer","X-Late"]])");
}

TEST(SignInTransport, RedirectsAndOversizedAnswersAreRefused) {
  const std::string mib(kSignInMaxAnswerBytes, 'a');
  // The cases meet the limit in different ways: by a declared length, by counting when no length
  // is given, and by a huge declared length with only two bytes behind it, which must be refused
  // for its size and not as a cut answer. A 304 counts as a redirect although it has no Location.
  struct Case {
    const char* name;
    std::string answer;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"302 with a body", http_answer(302, {"Location: https://evil.example/"}, "body"), "sign-in answer was a redirect"},
      {"304", http_answer(304, {}, "", false), "sign-in answer was a redirect"},
      {"exactly 1 MiB", http_answer(200, {}, mib), nullptr},
      {"1 MiB + 1 declared", http_answer(200, {}, mib + "b"), "sign-in answer too large"},
      {"1 MiB + 1 without length", http_answer(200, {}, mib + "b", false), "sign-in answer too large"},
      {"declared huge, sends little", "HTTP/1.1 200 OK\r\nContent-Length: 5000000\r\n\r\n{}", "sign-in answer too large"},
  };
  for (const Case& c : cases) {
    RawServer server = answering(c.answer);
    auto result = wait_sign_in(sign_in_call(server), origin_of(server), auth_client);
    if (c.error) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), c.error) << c.name;
    } else {
      ASSERT_TRUE(result) << c.name << ": " << result.error();
      // The accepted answer must come back whole, not trimmed to fit.
      EXPECT_EQ((*result)["body"].get<std::string>().size(), kSignInMaxAnswerBytes);
    }
  }
}

TEST(SignInTransport, ACutAnswerIsAnError) {
  RawServer server([](const RawRequest&, RawConnection& c) {
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"access_token\":");
    // The pause lets the headers and the first 16 bytes arrive before the reset, so the failure
    // falls in reading the body.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    c.reset();
  });
  auto result = wait_sign_in(sign_in_call(server), origin_of(server), auth_client);
  ASSERT_FALSE(result);
  // Only the start is compared, because the rest of the message gives the cause. What matters is
  // that half a token answer never comes back as a result.
  EXPECT_TRUE(result.error().starts_with("error decoding response body")) << result.error();
}

}  // namespace
}  // namespace tovarin::net
