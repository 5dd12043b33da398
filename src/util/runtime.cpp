#include "util/runtime.h"

#include <algorithm>
#include <thread>

#include "util/log.h"

namespace tovarin {

namespace {
thread_local Runtime::Pool this_pool = Runtime::Pool::None;
}

Runtime::Runtime(size_t workers, size_t max_blocking, std::chrono::milliseconds keep_alive)
    : max_blocking_(std::max<size_t>(1, max_blocking)), keep_alive_(keep_alive) {
  for (size_t i = 0; i < std::max<size_t>(1, workers); ++i) {
    auto thread = NamedThread::spawn("tovarin-runtime", kThreadStackBytes, [this] { worker_loop(); });
    if (thread) {
      workers_.push_back(std::move(*thread));
    } else {
      log_line("runtime worker could not start: " + thread.error());
    }
  }
}

Runtime::~Runtime() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  blocking_ready_.notify_all();
  for (auto& worker : workers_) worker.join();
  std::unique_lock lock(mutex_);
  blocking_gone_.wait(lock, [this] { return blocking_threads_ == 0; });
}

void Runtime::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (workers_.empty()) {
      // No worker could start: blocking threads still serve.
      blocking_tasks_.push_back(std::move(task));
    } else {
      tasks_.push_back(std::move(task));
      work_ready_.notify_one();
      return;
    }
  }
  spawn_blocking([] {});
}

void Runtime::spawn_blocking(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  blocking_tasks_.push_back(std::move(task));
  if (blocking_idle_ >= blocking_tasks_.size()) {
    blocking_ready_.notify_one();
    return;
  }
  if (blocking_threads_ < max_blocking_) {
    auto thread = NamedThread::spawn("tovarin-blocking", kThreadStackBytes, [this] { blocking_loop(); });
    if (thread) {
      ++blocking_threads_;
      thread->detach();
      return;
    }
    log_line("blocking thread could not start: " + thread.error());
  }
  // At the limit (or unable to grow): the task waits for a busy thread.
  blocking_ready_.notify_one();
}

Runtime::Pool Runtime::current_pool() { return this_pool; }

void Runtime::worker_loop() {
  this_pool = Pool::Worker;
  std::unique_lock lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
    if (tasks_.empty()) return;  // stopping and drained
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
}

void Runtime::blocking_loop() {
  this_pool = Pool::Blocking;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (blocking_tasks_.empty()) {
      if (stopping_) break;
      ++blocking_idle_;
      const bool woke = blocking_ready_.wait_for(lock, keep_alive_,
                                                 [this] { return stopping_ || !blocking_tasks_.empty(); });
      --blocking_idle_;
      if (!woke) break;  // idle too long
      continue;
    }
    auto task = std::move(blocking_tasks_.front());
    blocking_tasks_.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
  --blocking_threads_;
  // A task may have arrived between the idle timeout and this exit.
  if (!blocking_tasks_.empty() && blocking_threads_ == 0 && !stopping_) {
    auto thread = NamedThread::spawn("tovarin-blocking", kThreadStackBytes, [this] { blocking_loop(); });
    if (thread) {
      ++blocking_threads_;
      thread->detach();
    }
  }
  blocking_gone_.notify_all();
}

Runtime& runtime() {
  static Runtime* instance =
      new Runtime(std::max(4u, std::thread::hardware_concurrency()), 512, std::chrono::seconds(10));
  return *instance;
}

}  // namespace tovarin
