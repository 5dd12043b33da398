/*
 * Runs many libcurl easy handles on one thread through a shared multi handle. add() queues a
 * transfer in added_ under the mutex and wakes the poll; the loop moves it to waiting_ and, once
 * there is room, into transfers_ and the multi handle, then calls its `done` when libcurl reports
 * the result. The mutex guards added_, count_ and stopping_, while waiting_ and transfers_ belong
 * to the engine's thread until the destructor has joined it. Callbacks run with the mutex
 * released, because they may call add().
 */
#include "net/transfer_engine.h"

#include <algorithm>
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
constexpr size_t kFewestInFlight = 4;
}  // namespace

size_t transfer_cap_for(rlim_t open_files) {
  if (open_files == RLIM_INFINITY) return SIZE_MAX;
  // 1024 descriptors give 256 transfers; 8 would give 2 and are raised to 4.
  return std::max<size_t>(static_cast<size_t>(open_files / 4), kFewestInFlight);
}

std::expected<std::unique_ptr<TransferEngine>, std::string> TransferEngine::start(std::optional<size_t> max_in_flight) {
  if (!max_in_flight) {
    rlimit files{};
    // When the limit cannot be read, 1024 descriptors are assumed.
    max_in_flight = transfer_cap_for(getrlimit(RLIMIT_NOFILE, &files) == 0 ? files.rlim_cur : 1024);
  }
  static std::once_flag global_once;
  static CURLcode global_result = CURLE_OK;
  // libcurl's global set-up runs once per process, and its result is kept, so a later engine fails
  // with the same text instead of using a libcurl that never started.
  std::call_once(global_once, [] { global_result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (global_result != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(global_result)));
  CURLM* multi = curl_multi_init();
  if (multi == nullptr) return std::unexpected(std::string("could not create the transfer engine"));
  curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, kIdleConnections);
  // From here the engine owns the multi handle, so an early return frees it through the
  // destructor. A cap of 0 becomes 1, since otherwise nothing would ever leave waiting_.
  std::unique_ptr<TransferEngine> engine(new TransferEngine(multi, std::max<size_t>(*max_in_flight, 1)));
  auto thread = NamedThread::spawn("tovarin-net", kThreadStackBytes, [raw = engine.get()] { raw->loop(); });
  if (!thread) return std::unexpected("could not start the transfer engine: " + thread.error());
  engine->thread_ = std::move(*thread);
  return engine;
}

TransferEngine::TransferEngine(CURLM* multi, size_t max_in_flight) : multi_(multi), max_in_flight_(max_in_flight) {}

TransferEngine::~TransferEngine() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so that a concurrent add() either queued its transfer before this, and
    // it is ended below, or sees the flag and ends it itself.
    stopping_ = true;
  }
  curl_multi_wakeup(multi_);
  if (thread_.joinable()) thread_.join();
  // The thread is gone: what it left is this thread's now.
  for (auto& [handle, done] : transfers_) {
    // Detached before `done`, which gives the handle back to a caller who may free it at once.
    curl_multi_remove_handle(multi_, handle);
    done(CURLE_ABORTED_BY_CALLBACK);
  }
  std::deque<Added> added;
  {
    std::lock_guard lock(mutex_);
    added.swap(added_);
  }
  // These were never given to the multi handle, so there is nothing to detach.
  for (Added& transfer : waiting_) transfer.done(CURLE_ABORTED_BY_CALLBACK);
  for (Added& transfer : added) transfer.done(CURLE_ABORTED_BY_CALLBACK);
  curl_multi_cleanup(multi_);
}

void TransferEngine::add(CURL* handle, Done done, std::optional<Clock::time_point> deadline) {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      added_.push_back({handle, std::move(done), deadline});
      ++count_;
      // Still under the mutex: the destructor must take it before it can get as far as freeing the
      // multi handle, so the handle is alive here.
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
  std::deque<Added> added;
  {
    std::lock_guard lock(mutex_);
    added.swap(added_);
  }
  for (Added& transfer : added) waiting_.push_back(std::move(transfer));
}

void TransferEngine::admit_waiting() {
  const auto now = Clock::now();
  // The whole queue is searched, not just its front, because deadlines need not follow the order
  // of adding. A `done` that adds a transfer changes added_, not waiting_, so `at` stays valid.
  for (auto at = waiting_.begin(); at != waiting_.end();) {
    if (!at->deadline || *at->deadline > now) {
      ++at;
      continue;
    }
    Done done = std::move(at->done);
    at = waiting_.erase(at);
    done(CURLE_OPERATION_TIMEDOUT);
    count_done();
  }
  while (!waiting_.empty() && transfers_.size() < max_in_flight_) {
    Added transfer = std::move(waiting_.front());
    waiting_.pop_front();
    if (transfer.deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*transfer.deadline - now).count();
      // At least 1, because libcurl reads a time-out of 0 as none. Rounding up turns 0.4 ms left
      // into 1.
      curl_easy_setopt(transfer.handle, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<decltype(left)>(left, 1)));
    }
    const CURLMcode code = curl_multi_add_handle(multi_, transfer.handle);
    if (code == CURLM_OK) {
      transfers_.emplace(transfer.handle, std::move(transfer.done));
      continue;
    }
    // libcurl refused the handle, so no completion will ever be reported for it; it is ended here.
    transfer.done(code == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT);
    count_done();
  }
}

int TransferEngine::poll_ms() const {
  if (transfers_.empty() && waiting_.empty()) return kIdlePollMs;
  int ms = kPollMs;
  const auto now = Clock::now();
  for (const Added& transfer : waiting_) {
    if (!transfer.deadline) continue;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*transfer.deadline - now).count();
    // The upper bound is the smallest wait so far, so the result only shrinks: 1500 ms left gives
    // 1000, a next one with 250 gives 250, and a passed deadline gives 0. Rounding down instead
    // would make the loop spin through the last fraction of a millisecond.
    ms = static_cast<int>(std::clamp<decltype(left)>(left, 0, ms));
  }
  return ms;
}

void TransferEngine::count_done() {
  std::lock_guard lock(mutex_);
  --count_;
}

void TransferEngine::finish_done() {
  // Results are copied out first, because removing a handle from the multi handle invalidates the
  // message that names it.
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
    // Erased before `done` runs, so transfers_ no longer holds a handle the callback may free or
    // add again.
    transfers_.erase(found);
    done(result);
    // After `done`: a transfer it started is counted before this one leaves.
    count_done();
  }
}

void TransferEngine::loop() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
    }
    // The order matters: new transfers are queued, then admitted, so that the perform below
    // already starts them.
    take_added();
    admit_waiting();
    int active = 0;
    curl_multi_perform(multi_, &active);
    finish_done();
    // Places freed for transfers that wait: fill them before sleeping.
    if (!waiting_.empty() && transfers_.size() < max_in_flight_) continue;
    curl_multi_poll(multi_, nullptr, 0, poll_ms(), nullptr);
  }
}

// The static is initialised once even if several threads make the first call together; the others
// wait for that result.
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
