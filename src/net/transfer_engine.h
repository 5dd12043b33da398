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
// Every transfer holds a socket, and libcurl takes a descriptor pair more
// while it resolves a name, so the engine runs at most `max_in_flight` at
// once, well inside the process's open-file limit; the rest wait in the order
// they were added. A waiting transfer's deadline runs from when it was added:
// one still waiting when it passes ends with CURLE_OPERATION_TIMEDOUT, and one
// let in gets what is left of it as its time-out.
//
// Not guaranteed: any order between completions of different transfers.
// Completions run on the one thread that drives every transfer, so they must
// be short: what takes long (decoding a large answer) belongs on a pool.
//
// Thread affinity: the multi handle and every added easy handle are touched
// only by the engine's thread until `done` hands the easy handle back.
#pragma once

#include <curl/curl.h>

#include <sys/resource.h>

#include <chrono>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "util/thread.h"

namespace tovarin::net {

inline constexpr long kIdleConnections = 16;

// Transfers in flight for a process allowed `open_files` descriptors: a
// quarter of them, which leaves the rest to the program's files, pipes and
// windows and to libcurl's name resolution; at least a few.
size_t transfer_cap_for(rlim_t open_files);

class TransferEngine {
 public:
  using Clock = std::chrono::steady_clock;
  // Called with the transfer's result; the handle is the caller's again.
  using Done = std::function<void(CURLcode)>;

  // Starts the engine's thread "tovarin-net"; the error is the system's or
  // libcurl's text. Without a cap: transfer_cap_for the current soft limit.
  static std::expected<std::unique_ptr<TransferEngine>, std::string> start(
      std::optional<size_t> max_in_flight = std::nullopt);
  // Ends every transfer still running with CURLE_ABORTED_BY_CALLBACK, then
  // stops the thread. Must not be called on the engine's thread.
  ~TransferEngine();
  TransferEngine(const TransferEngine&) = delete;
  TransferEngine& operator=(const TransferEngine&) = delete;

  // Runs the transfer that `handle` is set up for, ended at `deadline` when
  // one is given (the engine sets the handle's CURLOPT_TIMEOUT_MS). The caller
  // keeps the handle (and everything its options point to) alive and
  // untouched until `done`.
  void add(CURL* handle, Done done, std::optional<Clock::time_point> deadline = std::nullopt);

  // Transfers added and not yet done, waiting ones included.
  size_t running() const;

 private:
  struct Added {
    CURL* handle;
    Done done;
    std::optional<Clock::time_point> deadline;
  };

  TransferEngine(CURLM* multi, size_t max_in_flight);
  void loop();
  // Engine thread: queues the added transfers behind those already waiting.
  void take_added();
  // Engine thread: ends the waiting transfers whose deadline has passed and
  // lets in the first ones while there is room.
  void admit_waiting();
  // Engine thread: how long the next poll may sleep.
  int poll_ms() const;
  // Engine thread: hands every finished transfer to its `done`.
  void finish_done();
  // Engine thread: a transfer left the engine, after its `done`.
  void count_done();

  CURLM* const multi_;
  const size_t max_in_flight_;
  NamedThread thread_;

  mutable std::mutex mutex_;
  std::deque<Added> added_;
  size_t count_ = 0;
  bool stopping_ = false;

  // Engine thread only.
  std::deque<Added> waiting_;
  std::unordered_map<CURL*, Done> transfers_;
};

// The process-wide engine, started on first use and never stopped; a failed
// start is kept and answered to every later call.
std::expected<TransferEngine*, std::string> transfer_engine();

}  // namespace tovarin::net
