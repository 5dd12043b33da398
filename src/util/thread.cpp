/*
 * Wraps a POSIX thread in a movable handle that can be joined or detached once. spawn() passes the
 * name, the body and a shared finished flag to the new thread in a heap block, which thread_main
 * frees when it ends. The flag is shared because a detached thread may outlive its handle.
 */
#include "util/thread.h"

#include <cstring>

namespace tovarin {

namespace {
struct Start {
  std::string os_name;
  std::function<void()> body;
  std::shared_ptr<std::atomic<bool>> finished;
};

void* thread_main(void* arg) {
  std::unique_ptr<Start> start(static_cast<Start*>(arg));
  // Naming is cosmetic: its failure is ignored.
  pthread_setname_np(pthread_self(), start->os_name.c_str());
  start->body();
  // Pairs with the acquire load in finished(): whoever reads true also sees everything the body
  // wrote.
  start->finished->store(true, std::memory_order_release);
  return nullptr;
}
}  // namespace

std::string os_thread_name(const std::string& name) {
  constexpr size_t kLimit = 15;
  if (name.size() <= kLimit) return name;
  // "tovarin-blocking" has 16 bytes and becomes "blocking", while "tovarin-runtime" has exactly 15
  // and stays whole.
  std::string role = name.starts_with("tovarin-") ? name.substr(8) : name;
  return role.substr(0, kLimit);
}

NamedThread::NamedThread(NamedThread&& other) noexcept { *this = std::move(other); }

NamedThread& NamedThread::operator=(NamedThread&& other) noexcept {
  if (this != &other) {
    // The thread held so far must be let go before its handle is overwritten, or its resources
    // could never be reclaimed.
    if (joinable_) detach();
    name_ = std::move(other.name_);
    handle_ = other.handle_;
    joinable_ = other.joinable_;
    finished_ = std::move(other.finished_);
    other.joinable_ = false;
  }
  return *this;
}

NamedThread::~NamedThread() {
  if (joinable_) detach();
}

std::expected<NamedThread, std::string> NamedThread::spawn(std::string name, size_t stack_bytes,
                                                           std::function<void()> body) {
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto start = std::make_unique<Start>(Start{os_thread_name(name), std::move(body), finished});

  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return std::unexpected(std::string(std::strerror(rc)));
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t handle{};
  // Only lent here, so that `start` still frees the block when the thread cannot be created.
  if (rc == 0) rc = pthread_create(&handle, &attr, thread_main, start.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
  start.release();  // owned by the thread now

  NamedThread thread;
  thread.name_ = std::move(name);
  thread.handle_ = handle;
  thread.joinable_ = true;
  thread.finished_ = std::move(finished);
  return thread;
}

void NamedThread::join() {
  if (!joinable_) return;
  pthread_join(handle_, nullptr);
  joinable_ = false;
}

void NamedThread::detach() {
  if (!joinable_) return;
  pthread_detach(handle_);
  joinable_ = false;
}

}  // namespace tovarin
