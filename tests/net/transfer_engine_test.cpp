// The transfer engine: transfers that wait on a silent server hold no thread
// and do not hold up the next one; beyond its cap transfers wait in order,
// each within its own time-out; an engine with nothing in flight sleeps until
// a transfer comes or it stops; stopping an engine ends what still runs; a
// process out of file handles says so.
#include "net/transfer_engine.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <atomic>
#include <fstream>
#include <future>
#include <vector>

#include "net/http_client.h"
#include "raw_server.h"

namespace tovarin::net {
namespace {

using namespace std::chrono_literals;

// Listens and never accepts: connections complete in the kernel's backlog, take
// the request and never answer. Closing it resets them all.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 1024);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    url_ = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/api/ai-agents-chat";
  }
  ~SilentListener() { close(); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  const std::string& url() const { return url_; }

 private:
  int fd_ = -1;
  std::string url_;
};

long thread_count() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("Threads:")) return std::stol(line.substr(8));
  }
  return -1;
}

template <typename Done>
bool wait_until(Done done, std::chrono::milliseconds limit = 10s) {
  for (const auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

TEST(TransferEngine, WaitingTransfersHoldNoThreadAndHoldUpNothing) {
  SilentListener silent;
  testing::RawServer answering(
      [](const testing::RawRequest&, testing::RawConnection& c) { c.write(testing::http_answer(200, {}, "next")); });
  auto client = *HttpClient::build(api_client_options());
  HttpRequest warm_up;
  warm_up.url = answering.url();
  ASSERT_TRUE(client->send(warm_up));  // the engine and the runtime's workers have started
  const long threads = thread_count();

  constexpr int kWaiting = 300;
  std::atomic<int> ended{0}, failed{0};
  for (int i = 0; i < kWaiting; ++i) {
    HttpRequest request;
    request.method = "POST";
    request.url = silent.url();
    request.body = "{}";
    request.timeout = 60s;
    client->start(std::move(request), [&](HttpResult result) {
      failed += !result.has_value();
      ++ended;
    });
  }
  HttpRequest next;
  next.url = answering.url();
  auto answer = client->send(next);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->body, "next");
  EXPECT_EQ(ended.load(), 0);
  EXPECT_EQ(thread_count(), threads);

  silent.close();
  EXPECT_TRUE(wait_until([&] { return ended.load() == kWaiting; })) << ended.load();
  EXPECT_EQ(failed.load(), kWaiting);
}

TEST(TransferEngine, AnIdleEngineWakesForEachNewTransferAndForStopping) {
  testing::RawServer answering(
      [](const testing::RawRequest&, testing::RawConnection& c) { c.write(testing::http_answer(200, {}, "ok")); });
  auto engine = TransferEngine::start();
  ASSERT_TRUE(engine) << engine.error();
  // Each transfer is added once the one before it has ended, to an engine with
  // nothing in flight.
  for (int i = 0; i < 3; ++i) {
    CURL* handle = curl_easy_init();
    curl_easy_setopt(handle, CURLOPT_URL, answering.url().c_str());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
    auto result = std::make_shared<std::promise<CURLcode>>();
    (*engine)->add(handle, [result](CURLcode code) { result->set_value(code); });
    auto ended = result->get_future();
    ASSERT_EQ(ended.wait_for(10s), std::future_status::ready) << "transfer " << i;
    EXPECT_EQ(ended.get(), CURLE_OK);
    curl_easy_cleanup(handle);
  }
  engine->reset();  // returns: stopping wakes the sleeping engine
}

// A plain GET of `url` whose outcome lands in the returned future.
struct Transfer {
  CURL* handle = curl_easy_init();
  std::shared_ptr<std::promise<CURLcode>> result = std::make_shared<std::promise<CURLcode>>();
  std::future<CURLcode> ended = result->get_future();

  explicit Transfer(const std::string& url) {
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
  }
  ~Transfer() { curl_easy_cleanup(handle); }
  TransferEngine::Done done() {
    return [result = result](CURLcode code) { result->set_value(code); };
  }
};

TEST(TransferEngine, BeyondItsCapTransfersWaitInOrderEachWithinItsOwnTimeOut) {
  SilentListener silent;
  testing::RawServer answering(
      [](const testing::RawRequest&, testing::RawConnection& c) { c.write(testing::http_answer(200, {}, "ok")); });
  auto engine = TransferEngine::start(1);
  ASSERT_TRUE(engine) << engine.error();
  Transfer holding(silent.url());
  (*engine)->add(holding.handle, holding.done());
  ASSERT_TRUE(wait_until([&] { return (*engine)->running() == 1; }));

  // Asked with 300 ms to live, it never gets in: its time-out runs from the
  // asking, not from a place in flight.
  Transfer late(answering.url("/late"));
  const auto asked = std::chrono::steady_clock::now();
  (*engine)->add(late.handle, late.done(), asked + 300ms);
  Transfer first(answering.url("/first")), second(answering.url("/second"));
  (*engine)->add(first.handle, first.done());
  (*engine)->add(second.handle, second.done(), asked + 60s);
  ASSERT_EQ(late.ended.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(late.ended.get(), CURLE_OPERATION_TIMEDOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 300ms);
  EXPECT_EQ(first.ended.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(answering.connections(), 0);

  // The place frees up: the rest go, one at a time, in the order asked.
  silent.close();
  ASSERT_EQ(holding.ended.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(second.ended.wait_for(10s), std::future_status::ready);
  ASSERT_EQ(first.ended.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(first.ended.get(), CURLE_OK);
  EXPECT_EQ(second.ended.get(), CURLE_OK);
  std::vector<std::string> order;
  for (const auto& request : answering.requests()) order.push_back(request.target);
  EXPECT_EQ(order, (std::vector<std::string>{"/first", "/second"}));
}

TEST(TransferEngine, TheCapIsAQuarterOfTheOpenFileLimit) {
  EXPECT_EQ(transfer_cap_for(1024), 256u);
  EXPECT_EQ(transfer_cap_for(524288), 131072u);
  EXPECT_EQ(transfer_cap_for(8), 4u);
  EXPECT_EQ(transfer_cap_for(RLIM_INFINITY), SIZE_MAX);
}

TEST(TransferEngine, AProcessOutOfFileHandlesSaysSo) {
  SilentListener silent;
  auto client = *HttpClient::build(api_client_options());
  HttpRequest warm_up;
  warm_up.url = silent.url();
  warm_up.timeout = 1ms;
  (void)client->send(warm_up);  // the engine and the runtime's workers have started
  rlimit started{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &started), 0);
  rlimit lowered = started;
  lowered.rlim_cur = std::min<rlim_t>(started.rlim_cur, 256);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  std::vector<int> taken;
  for (int fd; (fd = ::dup(STDERR_FILENO)) >= 0;) taken.push_back(fd);
  HttpRequest request;
  request.url = silent.url();
  request.timeout = 10s;
  const auto answer = client->send(request);
  for (int fd : taken) ::close(fd);
  setrlimit(RLIMIT_NOFILE, &started);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "error sending request for url (" + silent.url() + "): Too many open files");
}

TEST(TransferEngine, StoppingEndsWhatStillRuns) {
  SilentListener silent;
  auto engine = TransferEngine::start();
  ASSERT_TRUE(engine) << engine.error();
  CURL* handle = curl_easy_init();
  curl_easy_setopt(handle, CURLOPT_URL, silent.url().c_str());
  auto result = std::make_shared<std::promise<CURLcode>>();
  (*engine)->add(handle, [result](CURLcode code) { result->set_value(code); });
  ASSERT_TRUE(wait_until([&] { return (*engine)->running() == 1; }));
  engine->reset();
  auto ended = result->get_future();
  ASSERT_EQ(ended.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(ended.get(), CURLE_ABORTED_BY_CALLBACK);
  curl_easy_cleanup(handle);
}

}  // namespace
}  // namespace tovarin::net
