// The async runtime: a pool of worker threads for short tasks (a command's
// preparation, the decoding of an answer; what waits on the network waits on
// the transfer engine, not here) and a pool for work that really blocks
// (files, devices, child processes).
//
// Both accept closures from any thread. Nothing is cancelled: a task that was
// accepted runs to its end. Tasks must not throw. A pool grows when every
// thread is busy, up to its limit, so a task that blocks (a child process)
// does not hold back the ones queued behind it until that limit is reached;
// threads beyond a pool's core leave after a while without work.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

namespace tovarin {

class Runtime {
 public:
  enum class Pool { None, Worker, Blocking };

  // `workers` threads stay for tasks (up to `max_workers` when busy); the
  // blocking pool grows to `max_blocking`. Extra threads leave after
  // `keep_alive` without work.
  Runtime(size_t workers, size_t max_workers, size_t max_blocking, std::chrono::milliseconds keep_alive);
  // Waits for every accepted task to finish.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  void spawn(std::function<void()> task);
  void spawn_blocking(std::function<void()> task);

  // Which pool the calling thread belongs to.
  static Pool current_pool();

 private:
  class ThreadPool {
   public:
    ThreadPool(Pool role, std::string thread_name, size_t core, size_t max, std::chrono::milliseconds keep_alive);
    ~ThreadPool();
    void submit(std::function<void()> task);

   private:
    // Starts one more thread; false when it cannot. Called with the lock held.
    bool grow();
    void loop(bool core);

    const Pool role_;
    const std::string thread_name_;
    const size_t max_;
    const std::chrono::milliseconds keep_alive_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable gone_;
    std::deque<std::function<void()>> tasks_;
    size_t threads_ = 0;
    size_t idle_ = 0;
    bool stopping_ = false;
  };

  ThreadPool workers_;
  ThreadPool blocking_;
};

// The process-wide runtime, created on first use and never destroyed, so that
// an exit from any thread never waits for a running task.
Runtime& runtime();

}  // namespace tovarin
