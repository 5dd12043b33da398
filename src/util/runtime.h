// The async runtime: a fixed set of worker threads for short tasks and a
// growing pool for blocking work (files, devices, child processes).
//
// Both accept closures from any thread. Nothing is cancelled: a task that was
// accepted runs to its end. Tasks must not throw.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "util/thread.h"

namespace tovarin {

class Runtime {
 public:
  enum class Pool { None, Worker, Blocking };

  // `workers` threads run tasks; the blocking pool grows to `max_blocking`
  // threads, each leaving after `keep_alive` without work.
  Runtime(size_t workers, size_t max_blocking, std::chrono::milliseconds keep_alive);
  // Waits for every accepted task to finish.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  void spawn(std::function<void()> task);
  void spawn_blocking(std::function<void()> task);

  // Which pool the calling thread belongs to.
  static Pool current_pool();

 private:
  void worker_loop();
  void blocking_loop();

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable blocking_ready_;
  std::condition_variable blocking_gone_;
  std::deque<std::function<void()>> tasks_;
  std::deque<std::function<void()>> blocking_tasks_;
  std::vector<NamedThread> workers_;
  size_t blocking_threads_ = 0;
  size_t blocking_idle_ = 0;
  size_t max_blocking_;
  std::chrono::milliseconds keep_alive_;
  bool stopping_ = false;
};

// The process-wide runtime, created on first use and never destroyed, so that
// an exit from any thread never waits for a running task.
Runtime& runtime();

}  // namespace tovarin
