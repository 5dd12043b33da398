// Named threads with a chosen stack size.
//
// The program's threads are named "tovarin-<role>". Linux keeps at most 15
// bytes of a thread name, so only the name given to the OS is shortened; the
// full name stays on the handle. A failed OS naming never fails a start.
#pragma once

#include <atomic>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include <pthread.h>

namespace tovarin {

inline constexpr size_t kThreadStackBytes = 2 * 1024 * 1024;

// The name the OS is given: the full name when it fits in 15 bytes, else the
// role without the "tovarin-" prefix, cut to 15 bytes.
std::string os_thread_name(const std::string& name);

class NamedThread {
 public:
  NamedThread() = default;
  NamedThread(NamedThread&& other) noexcept;
  NamedThread& operator=(NamedThread&& other) noexcept;
  NamedThread(const NamedThread&) = delete;
  NamedThread& operator=(const NamedThread&) = delete;
  // A handle still joinable when destroyed is detached; the thread runs on.
  ~NamedThread();

  // Starts `body` on a new thread. The error text is the system's.
  [[nodiscard]] static std::expected<NamedThread, std::string> spawn(std::string name, size_t stack_bytes,
                                                                     std::function<void()> body);

  const std::string& name() const { return name_; }
  bool joinable() const { return joinable_; }
  // True once the body has returned (the thread may still be exiting).
  bool finished() const { return finished_ && finished_->load(std::memory_order_acquire); }
  void join();
  void detach();

 private:
  std::string name_;
  pthread_t handle_{};
  bool joinable_ = false;
  std::shared_ptr<std::atomic<bool>> finished_;
};

}  // namespace tovarin
