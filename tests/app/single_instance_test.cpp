#include "platform/linux/single_instance.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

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

  // A lock that cannot be made at all does not stop the program.
  lines.clear();
  EXPECT_EQ(claim_single_instance("app.tovarin.test", "/proc/self/no-such-folder", {"tovarin"}, nullptr),
            InstanceRole::Primary);
  bool told = false;
  for (const auto& line : lines) told = told || line.find("instance lock folder cannot be created") != std::string::npos;
  EXPECT_TRUE(told);
  set_log_sink(nullptr);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace tovarin::platform::gtk
