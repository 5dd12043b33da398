/*
 * Checks how a launch's arguments are read back from a file descriptor. In-memory files stand in
 * for the handed one, holding texts that each end in a zero byte. launch_arguments is then tried
 * with the exact option form and with near misses, and a pipe provokes the read error.
 */
#include "app/launch_handoff.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "util/log.h"

namespace tovarin {
namespace {

int memory_file(const std::string& bytes) {
  const int fd = memfd_create("handed", 0);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  return fd;  // read from its start whatever the file offset
}

// Two zero bytes in a row give an empty argument, no bytes give none, and a last text without its
// zero byte still counts.
TEST(LaunchHandoff, TheHandedArgumentsComeBackExactly) {
  using namespace std::string_literals;
  const struct {
    std::string bytes;
    std::vector<std::string> arguments;
  } cases[] = {
      {"tovarin://auth#session=abc\0"s, {"tovarin://auth#session=abc"}},
      {"a b\0\0--x\n\0"s, {"a b", "", "--x\n"}},
      {"", {}},
      {"unended"s, {"unended"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const int fd = memory_file(c.bytes);
    EXPECT_EQ(read_handed_arguments(fd), c.arguments);
    // F_GETFD fails on a closed descriptor, so -1 shows that the reader closed it.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "the descriptor is closed once read";
  }
}

TEST(LaunchHandoff, OnlyTheExactFormTakesArgumentsFromADescriptor) {
  // The length is given because the text holds zero bytes: 21 + 1 + 3 + 1 = 26. Without it the
  // string would stop at the first one.
  const int fd = memory_file(std::string("tovarin://a#session=x\0--y\0", 26));
  const std::string fd_text = std::to_string(fd);
  const char* handed[] = {"/opt/tovarin", kHandedArgumentsOption, fd_text.c_str()};
  // The program name stays in front; the option and its number are replaced by what the file held.
  EXPECT_EQ(launch_arguments(3, handed), (std::vector<std::string>{"/opt/tovarin", "tovarin://a#session=x", "--y"}));

  // A number with trailing text, a negative one, an extra argument or an option without a number
  // leaves the arguments as they were.
  const std::vector<std::vector<const char*>> plain = {
      {"tovarin"},
      {"tovarin", "tovarin://a#session=x"},
      {"tovarin", kHandedArgumentsOption, "3x"},
      {"tovarin", kHandedArgumentsOption, "-1"},
      {"tovarin", kHandedArgumentsOption, "3", "more"},
      {"tovarin", "tovarin://a", kHandedArgumentsOption},
  };
  for (const auto& argv : plain) {
    EXPECT_EQ(launch_arguments(static_cast<int>(argv.size()), argv.data()),
              std::vector<std::string>(argv.begin(), argv.end()));
  }
}

TEST(LaunchHandoff, AnUnreadableDescriptorGivesNoArgumentsAndSaysSo) {
  std::vector<std::string> lines;
  set_log_sink([&lines](std::string_view line) { lines.emplace_back(line); });
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);  // a pipe cannot be read from an offset
  close(fds[1]);
  EXPECT_TRUE(read_handed_arguments(fds[0]).empty());
  set_log_sink(nullptr);
  // Stops the test here if nothing was logged, since the next line reads the first entry.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "the launch's arguments cannot be read: Illegal seek");
}

}  // namespace
}  // namespace tovarin
