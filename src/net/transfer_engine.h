// The transfer engine: one thread that runs every HTTP transfer of the program
// at once on libcurl's multi interface, so that a call waiting on a slow or
// silent server holds no thread of its own, only its socket and its state.
//
// Guaranteed: `add` may be called from any thread, the engine's own included
// (a completion may start the next transfer); each added transfer's `done` is
// called exactly once, on the engine's thread, after libcurl has let go of the
// handle. Connections and resolved names are shared by all transfers and kept
// for reuse (at most kIdleConnections idle ones).
//
// Not guaranteed: any order between completions of different transfers.
// Completions run on the one thread that drives every transfer, so they must
// be short: what takes long (decoding a large answer) belongs on a pool.
//
// Thread affinity: the multi handle and every added easy handle are touched
// only by the engine's thread until `done` hands the easy handle back.
#pragma once

#include <curl/curl.h>

#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "util/thread.h"

namespace tovarin::net {

inline constexpr long kIdleConnections = 16;

class TransferEngine {
 public:
  // Called with the transfer's result; the handle is the caller's again.
  using Done = std::function<void(CURLcode)>;

  // Starts the engine's thread "tovarin-net"; the error is the system's or
  // libcurl's text.
  static std::expected<std::unique_ptr<TransferEngine>, std::string> start();
  // Ends every transfer still running with CURLE_ABORTED_BY_CALLBACK, then
  // stops the thread. Must not be called on the engine's thread.
  ~TransferEngine();
  TransferEngine(const TransferEngine&) = delete;
  TransferEngine& operator=(const TransferEngine&) = delete;

  // Runs the transfer that `handle` is set up for. The caller keeps the handle
  // (and everything its options point to) alive and untouched until `done`.
  void add(CURL* handle, Done done);

  // Transfers added and not yet done.
  size_t running() const;

 private:
  TransferEngine(CURLM* multi);
  void loop();
  // Engine thread: moves the added transfers into the multi handle.
  void take_added();
  // Engine thread: hands every finished transfer to its `done`.
  void finish_done();

  CURLM* const multi_;
  NamedThread thread_;

  mutable std::mutex mutex_;
  std::deque<std::pair<CURL*, Done>> added_;
  size_t count_ = 0;
  bool stopping_ = false;

  // Engine thread only.
  std::unordered_map<CURL*, Done> transfers_;
};

// The process-wide engine, started on first use and never stopped; a failed
// start is kept and answered to every later call.
std::expected<TransferEngine*, std::string> transfer_engine();

}  // namespace tovarin::net
