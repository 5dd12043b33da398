/*
 * Checks how NamedThread names, sizes, starts and releases operating system threads. The bodies
 * write to or read locals of the test by reference, so each test waits for its thread to finish
 * before those locals are read or go away.
 */
#include "util/thread.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace tovarin {
namespace {

// Linux allows 16 bytes for a thread name, terminator included. Dropping the prefix comes before
// cutting: "reset-system-audio" still has 18 bytes and loses its last three.
TEST(NamedThread, OsNamesFitFifteenBytes) {
  const struct {
    const char* name;
    const char* os;
  } cases[] = {
      {"tovarin-mic", "tovarin-mic"},
      {"tovarin-mic-dsp", "tovarin-mic-dsp"},            // exactly 15 bytes
      {"tovarin-uploader", "uploader"},                   // 16: the prefix goes
      {"tovarin-attach-tool-err", "attach-tool-err"},
      {"tovarin-reset-system-audio", "reset-system-au"},  // still long: cut
      {"worker-with-a-long-name", "worker-with-a-l"},
  };
  for (const auto& c : cases) EXPECT_EQ(os_thread_name(c.name), c.os);
}

TEST(NamedThread, RunsWithItsNameAndStackSize) {
  char os_name[16] = {};
  size_t stack = 0;
  auto thread = NamedThread::spawn("tovarin-circle-save", 3 * 1024 * 1024, [&] {
    pthread_getname_np(pthread_self(), os_name, sizeof os_name);
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  });
  ASSERT_TRUE(thread.has_value());
  EXPECT_EQ(thread->name(), "tovarin-circle-save");
  // Must come before the checks below, as the thread fills os_name and stack.
  thread->join();
  EXPECT_STREQ(os_name, "circle-save");
  EXPECT_GE(stack, 3u * 1024 * 1024);
}

TEST(NamedThread, ReportsFinishedAndSurvivesDetach) {
  std::atomic<bool> release{false};
  auto thread = NamedThread::spawn("tovarin-test", kThreadStackBytes, [&] {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  ASSERT_TRUE(thread.has_value());
  EXPECT_FALSE(thread->finished());
  // Held back until now so that finished() can be seen as false while the body is certainly still
  // running.
  release = true;
  while (!thread->finished()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  thread->detach();
  EXPECT_FALSE(thread->joinable());
}

TEST(NamedThread, AnImpossibleStackIsAnErrorNotACrash) {
  // Asks for 2^62 bytes, more than an address space can provide.
  auto thread = NamedThread::spawn("tovarin-huge", size_t{1} << 62, [] {});
  ASSERT_FALSE(thread.has_value());
  EXPECT_FALSE(thread.error().empty());
}

}  // namespace
}  // namespace tovarin
