// The proxies against the stub service, as the page uses them: sign in
// through the sign-in proxy, then call the service with the token. Runs from
// tests/net/suite.sh, which starts the stub and sets TOVARIN_STUB_URL; skipped
// otherwise.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "ipc/dispatcher.h"
#include "net/service_api.h"
#include "net/sign_in.h"

#include "awaited_calls.h"

namespace tovarin::net {
namespace {

using testing::wait_service_api;
using testing::wait_sign_in;

// Keeps the stub's address and clears the stub before each test, so faults queued or requests
// recorded by one test do not leak into the next. The helpers send through the same proxies and
// shared clients as the program, and the tests then read the returned status and body.
class StubService : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* url = std::getenv("TOVARIN_STUB_URL");
    // GTEST_SKIP returns from SetUp, and the test body does not run after it. An empty variable
    // counts as unset.
    if (url == nullptr || *url == '\0') GTEST_SKIP() << "TOVARIN_STUB_URL is not set";
    origin_ = url;
    ASSERT_TRUE(control("POST", "/__control/reset", "{}"));
  }

  // The error side is for calls that got no usable answer. An HTTP failure such as 401 is a value,
  // with its number under "status".
  std::expected<Record, std::string> api(const std::string& method, const std::string& path,
                                         std::optional<std::string> token, std::optional<std::string> body = std::nullopt) {
    return wait_service_api({method, path, std::move(token), std::move(body)}, origin_, get_api_http_client);
  }

  std::expected<Record, std::string> auth(const std::string& method, const std::string& path, std::string body,
                                          std::string bearer = "") {
    // The Cookie pair goes along on purpose: the proxy forwards a fixed set of header names, and a
    // cookie is not among them.
    TextPairs headers = {{"apikey", "anon"}, {"Content-Type", "application/json;charset=UTF-8"}, {"Cookie", "x=1"}};
    if (!bearer.empty()) headers.push_back({"Authorization", "Bearer " + bearer});
    return wait_sign_in({method, origin_ + path, headers, std::move(body)}, origin_, get_auth_http_client);
  }

  bool control(const std::string& method, const std::string& path, const std::string& body) {
    HttpRequest request;
    request.method = method;
    request.url = origin_ + path;
    request.body = body;
    // Control calls go straight to the client, not through a proxy. No answer at all and a status
    // of 300 or above both count as failure.
    auto answer = (*get_api_http_client())->send(request);
    return answer && answer->status() < 300;
  }

  std::string sign_in() {
    auto session = auth("post", "/auth/v1/token?grant_type=password",
                        R"({"email":"user@tovarin.test","password":"password"})");
    EXPECT_TRUE(session) << session.error();
    EXPECT_EQ((*session)["status"], 200);
    // The sign-in proxy hands the body back as text, so it is parsed here. The service proxy's
    // bodies arrive already parsed when they are JSON.
    return Json::parse((*session)["body"].get<std::string>())["access_token"];
  }

  std::string origin_;
};

TEST_F(StubService, SignInThenCallTheService) {
  const std::string token = sign_in();
  auto tasks = api("GET", "/api/tasks?action=list", token);
  ASSERT_TRUE(tasks) << tasks.error();
  EXPECT_EQ((*tasks)["status"], 200);
  EXPECT_EQ((*tasks)["body"]["ok"], true);

  auto signed_out = api("GET", "/api/tasks?action=list", std::nullopt);
  ASSERT_TRUE(signed_out);
  EXPECT_EQ((*signed_out)["status"], 401);

  auto turn = api("POST", "/api/ai-agents-chat", token, R"({"message":"hi","new_conversation_id":"c1"})");
  ASSERT_TRUE(turn);
  EXPECT_EQ((*turn)["body"]["conversation_id"], "c1");

  auto logout = auth("POST", "/auth/v1/logout?scope=global", "", token);
  ASSERT_TRUE(logout) << logout.error();
  EXPECT_EQ((*logout)["status"], 204);
  // The same token got 200 above, so the 401 shows that the logout reached the stub and ended the
  // session.
  EXPECT_EQ((*api("GET", "/api/tasks?action=list", token))["status"], 401);
}

TEST_F(StubService, WrongPasswordIsAnAnswerNotAnError) {
  auto refused = auth("POST", "/auth/v1/token?grant_type=password", R"({"email":"user@tovarin.test","password":"no"})");
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_EQ((*refused)["status"], 400);
  // Each header is a name and value pair with the name in lower case, so one spelling is enough to
  // look for.
  for (const auto& pair : (*refused)["headers"]) EXPECT_NE(pair[0], "set-cookie");
}

TEST_F(StubService, FaultsReachThePageAsTheyShould) {
  const std::string token = sign_in();
  // The sign-in above must come first, since it calls /auth/v1/token too and would use up the 503
  // meant for the refresh below. The /api/meetings faults are met in the order listed: 429, then
  // broken JSON, then the resets.
  ASSERT_TRUE(control("POST", "/__control/faults",
                      R"([{"path":"/api/meetings","action":"status","status":429},)"
                      R"({"path":"/api/meetings","action":"bad_json","status":500},)"
                      R"({"path":"/api/meetings","action":"reset","times":2},)"
                      R"({"path":"/auth/v1/token","action":"status","status":503,"body":"<html>down</html>"}])"));
  auto limited = api("GET", "/api/meetings?limit=50", token);
  ASSERT_TRUE(limited);
  EXPECT_EQ((*limited)["status"], 429);
  auto garbled = api("GET", "/api/meetings?limit=50", token);
  ASSERT_TRUE(garbled);
  EXPECT_EQ((*garbled)["status"], 500);
  // Half an object does not parse, so the page gets the raw text beside the status.
  EXPECT_EQ((*garbled)["body"], "{\"ok\": tru");
  // Twice: a reset on a reused connection is retried once on a fresh one.
  EXPECT_FALSE(api("GET", "/api/meetings?limit=50", token));
  auto down = auth("POST", "/auth/v1/token?grant_type=refresh_token", R"({"refresh_token":"x"})");
  ASSERT_TRUE(down);
  EXPECT_EQ((*down)["status"], 503);
  EXPECT_EQ((*down)["body"], "<html>down</html>");
}

TEST_F(StubService, HostileServiceAnswers) {
  const std::string token = sign_in();
  // 20,000 levels of nesting in 40,000 bytes: small in size, but deep enough to exhaust the stack
  // of code that recurses once per level.
  const std::string deep = std::string(20'000, '[') + std::string(20'000, ']');
  Json faults = Json::array();
  faults.push_back({{"path", "/api/meetings"}, {"action", "status"}, {"status", 200}, {"body", deep}});
  // The raw string keeps the backslash, so the fault list stays valid JSON and the lone surrogate
  // escape appears only once the answer's body is parsed.
  faults.push_back({{"path", "/api/meetings"}, {"action", "status"}, {"status", 200}, {"body", R"({"ok":true,"title":"a\ud800"})"}});
  faults.push_back({{"path", "/api/meetings"}, {"action", "endless"}});
  ASSERT_TRUE(control("POST", "/__control/faults", to_compact_text(faults)));

  auto nested = api("GET", "/api/meetings?limit=50", token);
  ASSERT_TRUE(nested) << nested.error();
  EXPECT_EQ((*nested)["body"], deep);
  auto lone = api("GET", "/api/meetings?limit=50", token);
  ASSERT_TRUE(lone) << lone.error();
  // The three bytes are U+FFFD in UTF-8, put in place of the surrogate that has no partner.
  EXPECT_EQ((*lone)["body"]["title"], "a\xEF\xBF\xBD");
  auto endless = api("GET", "/api/meetings?limit=50", token);
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error(), "service answer too large");
  // The connection the endless answer was cut on is not used again.
  EXPECT_TRUE(api("GET", "/api/meetings?limit=50", token));
}

TEST_F(StubService, EncodedSeparatorsNeverLeaveTheSignInPaths) {
  // %2f is a slash and %5C a backslash. %252e%252e becomes %2e%2e after one decoding and ".." only
  // after a second, so a check that decodes once would miss it.
  for (const char* path : {"/auth/v1/..%2fadmin/users", "/auth/v1/..%5Cadmin/users", "/auth/v1/%252e%252e/admin/users"}) {
    auto refused = auth("GET", path, "");
    ASSERT_FALSE(refused) << path;
    EXPECT_EQ(refused.error(), "not the sign-in address") << path;
  }
  HttpRequest request;
  // The error text alone would not prove that nothing was sent. The stub's own record, emptied in
  // SetUp, must still be an empty list.
  request.url = origin_ + "/__control/requests";
  auto seen = (*get_api_http_client())->send(request);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->body, "[]");
}

TEST_F(StubService, SignInWhileServiceCallsHang) {
  // More hung service calls than the program's runtime has workers, each held
  // for its whole 45 s; the page signs in meanwhile.
  ASSERT_TRUE(control("POST", "/__control/faults", R"({"path":"/api/meetings","action":"hang","times":-1})"));
  Dispatcher dispatcher(runtime());
  // The handlers capture a copy of the address, not the fixture, because hung calls are not waited
  // for and may outlast the test body.
  const std::string origin = origin_;
  dispatcher.register_reply_body("tovarin_api", [origin](const CommandArgs& args, const CallContext&, Reply reply) {
    call_service_api({args.text("method"), args.text("path"), std::nullopt, std::nullopt}, origin, get_api_http_client,
                     std::move(reply));
  });
  dispatcher.register_reply_body("supabase_auth", [origin](const CommandArgs& args, const CallContext&, Reply reply) {
    call_sign_in({args.text("method"), args.text("url"), args.text_pairs("headers"), args.text_or_null("body")}, origin,
                 get_auth_http_client, std::move(reply));
  });
  for (int i = 0; i < 70; ++i) {
    // The reply drops its result and captures nothing, so one that arrives late touches no local
    // of this test.
    dispatcher.handle({"tovarin_api", Json{{"method", "GET"}, {"path", "/api/meetings?limit=50"}}, {}, [](CommandResult) {}});
  }
  // Shared ownership keeps the promise alive for the callback even if the wait below gives up and
  // the test returns first.
  auto answer = std::make_shared<std::promise<CommandResult>>();
  dispatcher.handle({"supabase_auth",
                     Json{{"method", "POST"},
                          {"url", origin_ + "/auth/v1/token?grant_type=password"},
                          {"headers", Json::array({Json::array({"apikey", "anon"})})},
                          {"body", R"({"email":"user@tovarin.test","password":"password"})"}},
                     {},
                     [answer](CommandResult r) { answer->set_value(std::move(r)); }});
  auto signed_in = answer->get_future();
  // Five seconds is far below the 45 s a hung call is held, so a sign-in queued behind those calls
  // fails here.
  ASSERT_EQ(signed_in.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  const CommandResult session = signed_in.get();
  ASSERT_TRUE(session) << session.error();
  EXPECT_EQ((*session)["status"], 200);
}

TEST_F(StubService, SlowAnswerWithinTheTimeOut) {
  const std::string token = sign_in();
  ASSERT_TRUE(control("POST", "/__control/faults", R"({"path":"/api/tasks","action":"delay","ms":400})"));
  // The clock starts after sign-in and fault set-up, so only the delayed call is measured.
  const auto started = std::chrono::steady_clock::now();
  auto tasks = api("GET", "/api/tasks?action=list", token);
  ASSERT_TRUE(tasks);
  EXPECT_EQ((*tasks)["status"], 200);
  // The lower bound shows that the delay really happened. 380 instead of 400 leaves 20 ms for
  // differences between the two clocks.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(380));
}

}  // namespace
}  // namespace tovarin::net
