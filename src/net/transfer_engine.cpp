#include "net/transfer_engine.h"

#include <climits>
#include <vector>

namespace tovarin::net {

namespace {
// The longest the engine sleeps without news while transfers run; libcurl's
// own timers (time-outs, connection attempts) wake it sooner. With none in
// flight only add() and the destructor bring work, and both wake it (a wake-up
// sent before the poll starts ends that poll at once), so it sleeps until then:
// an idle program wakes no thread for nothing.
constexpr int kPollMs = 1000;
constexpr int kIdlePollMs = INT_MAX;
}  // namespace

std::expected<std::unique_ptr<TransferEngine>, std::string> TransferEngine::start() {
  static std::once_flag global_once;
  static CURLcode global_result = CURLE_OK;
  std::call_once(global_once, [] { global_result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (global_result != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(global_result)));
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) return std::unexpected(std::string("could not create the transfer engine"));
  curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, kIdleConnections);
  std::unique_ptr<TransferEngine> engine(new TransferEngine(multi));
  auto thread = NamedThread::spawn("tovarin-net", kThreadStackBytes, [raw = engine.get()] { raw->loop(); });
  if (!thread) return std::unexpected("could not start the transfer engine: " + thread.error());
  engine->thread_ = std::move(*thread);
  return engine;
}

TransferEngine::TransferEngine(CURLM* multi) : multi_(multi) {}

TransferEngine::~TransferEngine() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  curl_multi_wakeup(multi_);
  if (thread_.joinable()) thread_.join();
  // The thread is gone: what it left is this thread's now.
  for (auto& [handle, done] : transfers_) {
    curl_multi_remove_handle(multi_, handle);
    done(CURLE_ABORTED_BY_CALLBACK);
  }
  std::deque<std::pair<CURL*, Done>> added;
  {
    std::lock_guard lock(mutex_);
    added.swap(added_);
  }
  for (auto& [handle, done] : added) done(CURLE_ABORTED_BY_CALLBACK);
  curl_multi_cleanup(multi_);
}

void TransferEngine::add(CURL* handle, Done done) {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      added_.emplace_back(handle, std::move(done));
      ++count_;
      curl_multi_wakeup(multi_);
      return;
    }
  }
  done(CURLE_ABORTED_BY_CALLBACK);
}

size_t TransferEngine::running() const {
  std::lock_guard lock(mutex_);
  return count_;
}

void TransferEngine::take_added() {
  std::deque<std::pair<CURL*, Done>> added;
  {
    std::lock_guard lock(mutex_);
    added.swap(added_);
  }
  for (auto& [handle, done] : added) {
    const CURLMcode code = curl_multi_add_handle(multi_, handle);
    if (code == CURLM_OK) {
      transfers_.emplace(handle, std::move(done));
      continue;
    }
    done(code == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT);
    std::lock_guard lock(mutex_);
    --count_;
  }
}

void TransferEngine::finish_done() {
  std::vector<std::pair<CURL*, CURLcode>> finished;
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg == CURLMSG_DONE) finished.emplace_back(message->easy_handle, message->data.result);
  }
  for (const auto& [handle, result] : finished) {
    curl_multi_remove_handle(multi_, handle);
    const auto found = transfers_.find(handle);
    if (found == transfers_.end()) continue;
    Done done = std::move(found->second);
    transfers_.erase(found);
    done(result);
    // After `done`: a transfer it started is counted before this one leaves.
    std::lock_guard lock(mutex_);
    --count_;
  }
}

void TransferEngine::loop() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    take_added();
    int active = 0;
    curl_multi_perform(multi_, &active);
    finish_done();
    curl_multi_poll(multi_, nullptr, 0, transfers_.empty() ? kIdlePollMs : kPollMs, nullptr);
  }
}

std::expected<TransferEngine*, std::string> transfer_engine() {
  // Never destroyed: a transfer may still run while the process exits.
  static const std::expected<TransferEngine*, std::string> engine =
      []() -> std::expected<TransferEngine*, std::string> {
    auto started = TransferEngine::start();
    if (!started) return std::unexpected(started.error());
    return started->release();
  }();
  return engine;
}

}  // namespace tovarin::net
