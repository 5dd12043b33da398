/*
 * Runs closures on two pools of detached threads, each pool with its own queue, counters and
 * mutex. A submitted task is queued first, then either a new thread is started for it or an idle
 * one is woken. Threads take tasks from the front and run them with the lock released, so tasks
 * may submit more work. Since no thread is ever joined, a pool's destructor relies on the thread
 * count reaching zero.
 */
#include "util/runtime.h"

#include <algorithm>
#include <thread>

#include "util/log.h"
#include "util/thread.h"

namespace tovarin {

namespace {
thread_local Runtime::Pool this_pool = Runtime::Pool::None;
}

Runtime::ThreadPool::ThreadPool(Pool role, std::string thread_name, size_t core, size_t max,
                                std::chrono::milliseconds keep_alive)
    : role_(role), thread_name_(std::move(thread_name)), max_(std::max<size_t>({1, core, max})),
      keep_alive_(keep_alive) {
  // Holding the lock keeps the new threads waiting at the top of loop() until they have been
  // counted in threads_.
  std::lock_guard lock(mutex_);
  for (size_t i = 0; i < core; ++i) {
    auto thread = NamedThread::spawn(thread_name_, kThreadStackBytes, [this] { loop(true); });
    if (!thread) {
      log_line(thread_name_ + " thread could not start: " + thread.error());
      break;
    }
    ++threads_;
    thread->detach();
  }
}

Runtime::ThreadPool::~ThreadPool() {
  std::unique_lock lock(mutex_);
  // loop() looks at stopping_ only when the queue is empty, so queued tasks still run before the
  // threads leave.
  stopping_ = true;
  ready_.notify_all();
  gone_.wait(lock, [this] { return threads_ == 0; });
}

bool Runtime::ThreadPool::grow() {
  if (threads_ >= max_) return false;
  auto thread = NamedThread::spawn(thread_name_, kThreadStackBytes, [this] { loop(false); });
  if (!thread) {
    log_line(thread_name_ + " thread could not start: " + thread.error());
    return false;
  }
  ++threads_;
  thread->detach();
  return true;
}

void Runtime::ThreadPool::submit(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  // A woken thread stays in idle_ until it gets the lock back, hence the comparison with the queue
  // length. With one idle thread and two quick submits, the second sees 1 < 2 and starts another
  // thread.
  tasks_.push_back(std::move(task));
  // Wake an idle thread, or add one; at the limit the task waits its turn.
  if (idle_ < tasks_.size() && grow()) return;
  ready_.notify_one();
}

void Runtime::ThreadPool::loop(bool core) {
  this_pool = role_;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (tasks_.empty()) {
      if (stopping_) break;
      ++idle_;
      const auto has_work = [this] { return stopping_ || !tasks_.empty(); };
      bool woke = true;
      if (core) {
        ready_.wait(lock, has_work);
      } else {
        // The predicate is checked again at the timeout, so a task that arrives just then is still
        // taken.
        woke = ready_.wait_for(lock, keep_alive_, has_work);
      }
      --idle_;
      if (!woke) break;  // an extra thread idle for too long
      continue;
    }
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
  --threads_;
  // Notifying under the lock keeps the destructor from seeing zero and destroying gone_ during the
  // call.
  gone_.notify_all();
}

Runtime::Runtime(size_t workers, size_t max_workers, size_t max_blocking, std::chrono::milliseconds keep_alive)
    : workers_(Pool::Worker, "tovarin-runtime", std::max<size_t>(1, workers), max_workers, keep_alive),
      blocking_(Pool::Blocking, "tovarin-blocking", 0, max_blocking, keep_alive) {}

Runtime::~Runtime() = default;

void Runtime::spawn(std::function<void()> task) { workers_.submit(std::move(task)); }

void Runtime::spawn_blocking(std::function<void()> task) { blocking_.submit(std::move(task)); }

Runtime::Pool Runtime::current_pool() { return this_pool; }

Runtime& runtime() {
  // The workers only ever run short tasks: a fixed few are enough.
  const size_t workers = std::max(4u, std::thread::hardware_concurrency());
  static Runtime* instance = new Runtime(workers, workers, 512, std::chrono::seconds(10));
  return *instance;
}

}  // namespace tovarin
