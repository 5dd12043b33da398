#include "platform/linux/single_instance.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <functional>

#include "util/log.h"

namespace tovarin::platform::gtk {
namespace {

// Without a session bus only the lock file decides: the first claim holds
// it, every later one (here, a second open of the same file) is kept out.
TEST(SingleInstance, WithoutABusTheLockFileKeepsASecondInstanceOut) {
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tovarin-test-bus", 1);
  std::vector<std::string> lines;
  set_log_sink([&lines](std::string_view line) { lines.emplace_back(line); });
  char pattern[] = "/tmp/tovarin-instance-XXXXXX";
  const std::filesystem::path root = mkdtemp(pattern);
  const std::string folder = (root / "data" / "app").string();

  EXPECT_EQ(claim_single_instance("app.tovarin.test", folder, {"tovarin"}, nullptr), InstanceRole::Primary);
  struct stat info {};
  ASSERT_EQ(stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(claim_single_instance("app.tovarin.test", folder, {"tovarin"}, nullptr), InstanceRole::Blocked);

  // A lock that cannot be had leaves nothing to keep a second instance out
  // without a bus: the program does not start.
  lines.clear();
  EXPECT_EQ(claim_single_instance("app.tovarin.test", "/proc/self/no-such-folder", {"tovarin"}, nullptr),
            InstanceRole::Refused);
  bool told = false;
  for (const auto& line : lines) told = told || line.find("instance lock folder cannot be created") != std::string::npos;
  EXPECT_TRUE(told);
  set_log_sink(nullptr);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  std::filesystem::remove_all(root);
}

// The lock is a regular file of ours or nothing: a link there is not
// followed (its target is never created), and a folder, a link or a pipe
// there is refused with a line naming it, every time.
TEST(SingleInstance, OnlyARegularFileServesAsTheLock) {
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tovarin-test-bus", 1);
  char pattern[] = "/tmp/tovarin-instance-XXXXXX";
  const std::filesystem::path root = mkdtemp(pattern);
  const std::filesystem::path target = root / "target";
  const std::vector<std::function<void(const std::filesystem::path&)>> makers = {
      [&](const std::filesystem::path& lock) { std::filesystem::create_symlink(target, lock); },
      [&](const std::filesystem::path& lock) { std::filesystem::create_directory(lock); },
      [&](const std::filesystem::path& lock) { ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0); },
  };
  for (size_t i = 0; i < makers.size(); ++i) {
    SCOPED_TRACE(i);
    const std::filesystem::path folder = root / std::to_string(i);
    std::filesystem::create_directory(folder);
    makers[i](folder / "instance.lock");
    std::vector<std::string> lines;
    set_log_sink([&lines](std::string_view line) { lines.emplace_back(line); });
    for (int claim = 0; claim < 2; ++claim)
      EXPECT_EQ(claim_single_instance("app.tovarin.test", folder.string(), {"tovarin"}, nullptr),
                InstanceRole::Refused);
    set_log_sink(nullptr);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(target)));
    const std::string told = "the instance lock " + (folder / "instance.lock").string() + " is not a regular file; remove it";
    EXPECT_EQ(std::count(lines.begin(), lines.end(), told), 2) << (lines.empty() ? "" : lines[0]);
  }
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace tovarin::platform::gtk
