/*
 * Runs real child processes and checks what the runner reports and what it leaves behind. Most
 * tests write a bash script into the fixture's folder, take a slot from CONVERTER_SLOTS, hand both
 * to run_child_with_timeout and get either the captured output or an AttachErrorReason. Scripts
 * that must be dead afterwards first write process ids to files, which read_pid reads back for the
 * gone and zombie checks. Several checks read /proc, so they need Linux. The last test calls
 * collect_child_output on hand-made results and starts no child.
 */
#include "attach/child_runner.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace tovarin {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Fake converters as shell scripts in a temporary folder.
class ChildRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id plus test name keeps test processes that run at the same time out of each other's
    // folders.
    dir_ = fs::temp_directory_path() / ("tovarin-runner-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  ChildCommand script(const std::string& name, const std::string& body) {
    const fs::path p = dir_ / name;
    // The temporary stream closes at the end of this statement, so the script is complete before
    // it runs; Linux refuses to execute a file that is still open for writing.
    std::ofstream(p) << "#!/bin/bash\n" << body << "\n";
    fs::permissions(p, fs::perms::owner_all);
    return {p.string(), {}};
  }
  std::string file(const std::string& name) { return (dir_ / name).string(); }

  // Polls for about a second (100 tries, 10 ms apart) and returns 0 if no number appears. Do not
  // take 0 for a process: kill(0, 0) asks about the caller's own group and succeeds, so gone(0) is
  // false.
  static pid_t read_pid(const std::string& path) {
    for (int i = 0; i < 100; ++i) {
      std::ifstream in(path);
      pid_t pid = 0;
      if (in >> pid) return pid;
      std::this_thread::sleep_for(milliseconds(10));
    }
    return 0;
  }
  // Gone for good: not running and not left as a zombie.
  static bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

  // Killed but not yet reaped by whoever adopted it.
  static bool zombie(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string id, comm, state;
    // Splitting on blanks is enough because the command name, such as (sleep), has none. With no
    // such process the file does not open, state stays empty and the answer is false.
    stat >> id >> comm >> state;
    return state == "Z";
  }

  fs::path dir_;
};

TEST_F(ChildRunnerTest, ExitStatusesAndClassifiers) {
  const struct {
    const char* what;
    std::string body;
    ExitClassifier classify;
    std::optional<AttachErrorReason> refused;
    std::string out;
    bool stderr_seen;
  } cases[] = {
      {"success", "cat; printf done", classify_converter_exit, {}, "hello done", false},
      {"stderr on success", "cat; echo warn >&2", classify_converter_exit, {}, "hello ", true},
      {"text then exit 1", "echo partial; exit 1", classify_converter_exit, AttachErrorReason::Unreadable, "", false},
      {"pdf helper exit 6", "exit 6", classify_pdf_helper_exit, AttachErrorReason::TooBig, "", false},
      {"pdf helper exit 4", "exit 4", classify_pdf_helper_exit, AttachErrorReason::Unreadable, "", false},
      {"pdf helper alarm", "kill -ALRM $$", classify_pdf_helper_exit, AttachErrorReason::Unreadable, "", false},
      {"never reads input", "printf ok", classify_converter_exit, {}, "ok", false},
  };
  int i = 0;
  for (const auto& c : cases) {
    // Big enough input that a child that never reads it makes the writer fail.
    const std::string input = std::string(c.what) == "never reads input" ? std::string(4 << 20, 'x') : "hello ";
    auto got = run_child_with_timeout(CONVERTER_SLOTS.take(), script("c" + std::to_string(i++), c.body), input,
                                      c.classify, RunnerLimits{milliseconds(5000)});
    if (c.refused) {
      ASSERT_FALSE(got.has_value()) << c.what;
      EXPECT_EQ(got.error(), *c.refused) << c.what;
    } else {
      ASSERT_TRUE(got.has_value()) << c.what;
      EXPECT_EQ(got->stdout_bytes, c.out) << c.what;
      EXPECT_EQ(got->stderr_seen, c.stderr_seen) << c.what;
      EXPECT_FALSE(got->capped) << c.what;
    }
  }
}

TEST_F(ChildRunnerTest, MissingOrNonExecutableProgramIsUnreadableAtOnce) {
  std::ofstream(file("plain")) << "not a program";
  for (const std::string& program : {file("missing"), file("plain"), dir_.string()}) {
    const auto start = steady_clock::now();
    auto got = run_child_with_timeout(CONVERTER_SLOTS.take(), {program, {}}, "x", classify_converter_exit);
    ASSERT_FALSE(got.has_value()) << program;
    EXPECT_EQ(got.error(), AttachErrorReason::Unreadable);
    EXPECT_LT(steady_clock::now() - start, milliseconds(1000));
  }
}

TEST_F(ChildRunnerTest, DeadlineKillsTheWholeGroupAndReapsTheChild) {
  const struct {
    const char* what;
    std::string body;
  } cases[] = {
      {"hangs", "echo $$ > " + file("pid") + "; sleep 1000 & echo $! > " + file("grandchild") + "; wait"},
      {"closes its output and runs on",
       "echo $$ > " + file("pid") + "; sleep 1000 & echo $! > " + file("grandchild") + "; exec >&- 2>&-; wait"},
  };
  for (const auto& c : cases) {
    // Both cases use the same file names; without the removal, read_pid could return the ids of
    // the case before.
    fs::remove(file("pid"));
    fs::remove(file("grandchild"));
    const auto start = steady_clock::now();
    auto got = run_child_with_timeout(CONVERTER_SLOTS.take(), script("hang", c.body), "", classify_converter_exit,
                                      RunnerLimits{milliseconds(700)});
    const auto took = steady_clock::now() - start;
    ASSERT_FALSE(got.has_value()) << c.what;
    EXPECT_EQ(got.error(), AttachErrorReason::Unreadable);
    EXPECT_GE(took, milliseconds(650)) << c.what;
    EXPECT_LT(took, milliseconds(2500)) << c.what;
    const pid_t child = read_pid(file("pid"));
    const pid_t grandchild = read_pid(file("grandchild"));
    ASSERT_GT(child, 0);
    ASSERT_GT(grandchild, 0);
    // No retry here: a zombie still answers kill(pid, 0), so this holds only if the child has been
    // reaped by the time the runner returns.
    EXPECT_TRUE(gone(child)) << c.what;
    // The grandchild was reparented; give its new parent a moment to reap it.
    bool grandchild_gone = false;
    // Waits at most about 2 seconds (100 times 20 ms). A zombie counts as killed, since reaping it
    // is its new parent's job, not the runner's.
    for (int i = 0; i < 100 && !grandchild_gone; ++i) {
      grandchild_gone = gone(grandchild) || zombie(grandchild);
      if (!grandchild_gone) std::this_thread::sleep_for(milliseconds(20));
    }
    EXPECT_TRUE(grandchild_gone) << c.what;
  }
}

TEST_F(ChildRunnerTest, FloodIsCappedAndACutCharacterIsDropped) {
  // One ASCII byte, then two-byte characters: the 16 MiB cut falls inside one.
  auto got = run_child_with_timeout(
      CONVERTER_SLOTS.take(),
      script("flood", "echo $$ > " + file("pid") + "; printf a; yes $'\\xc3\\xa9' | tr -d '\\n' | head -c 20000000"),
      "", classify_converter_exit);
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->capped);
  EXPECT_FALSE(got->stderr_seen);
  EXPECT_EQ(got->stdout_bytes.size(), kConverterOutputCap);
  const std::string text = collect_child_output(*got);
  EXPECT_TRUE(text.ends_with("\u00e9"));
  // The cap of 16,777,216 bytes holds one a, 8,388,607 whole characters (16,777,214 bytes) and a
  // lone C3. Dropping that last byte leaves the cap minus 1.
  EXPECT_EQ(text.size(), kConverterOutputCap - 1);
  EXPECT_TRUE(gone(read_pid(file("pid"))));
}

TEST_F(ChildRunnerTest, ChildGetsLimitsDefaultSignalsAndNoInheritedPipes) {
  const auto run = [](ChildCommand command) {
    auto got = run_child_with_timeout(CONVERTER_SLOTS.take(), std::move(command), "", classify_converter_exit,
                                      RunnerLimits{milliseconds(5000)});
    return got ? got->stdout_bytes : std::string("(refused)");
  };
  const std::string address_space =
      kConverterAddressSpace == 0 ? "unlimited\n" : std::to_string(kConverterAddressSpace / 1024) + "\n";
  // CPU, address-space (KiB) and core limits, and a process group of its own.
  EXPECT_EQ(run(script("limits", "ulimit -St; ulimit -Ht; ulimit -Sv; ulimit -Hv; ulimit -c;"
                                 " [ \"$(awk '{print $5}' /proc/$$/stat)\" = \"$$\" ] && echo own-group")),
            "60\n65\n" + address_space + address_space + "0\nown-group\n");

  // Signals as the converter itself sees them: nothing blocked, and SIGPIPE
  // (which the program ignores for itself) back to its default.
  const std::string sig = run({"/bin/grep", {"-E", "^Sig(Ign|Blk)", "/proc/self/status"}});
  EXPECT_NE(sig.find("SigBlk:\t0000000000000000"), std::string::npos) << sig;
  const auto at = sig.find("SigIgn:");
  ASSERT_NE(at, std::string::npos) << sig;
  // Signal n is bit n - 1 of the mask: SIGPIPE is 13 on Linux, so the bit is 0x1000. Adding 7
  // skips "SigIgn:", and stoull skips the tab.
  EXPECT_EQ(std::stoull(sig.substr(at + 7), nullptr, 16) & (1ull << (SIGPIPE - 1)), 0u) << sig;

  // No pipe of this or another runner leaks in: besides the standard streams
  // the child holds only what this process lets every child inherit, and the
  // folder ls itself reads.
  std::set<int> inheritable = {0, 1, 2};
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) inheritable.insert(fd);
  }
  std::istringstream listing(run({"/bin/ls", {"/proc/self/fd"}}));
  std::set<int> extra;
  for (int fd; listing >> fd;)
    if (!inheritable.contains(fd)) extra.insert(fd);
  // The one extra is the folder ls has open. A refused run fails here too, since "(refused)" holds
  // no number and extra stays empty.
  EXPECT_EQ(extra.size(), 1u) << "unexpected descriptors in the child";
}

TEST_F(ChildRunnerTest, TwoRunnersAtOnceKeepTheirOwnOutput) {
  // The pause makes the two children overlap. Each input is larger than a default Linux pipe
  // (65,536 bytes), so it cannot be handed over in one go before cat starts reading.
  const ChildCommand echo = script("echo", "sleep 0.2; cat");
  std::expected<ChildOutput, AttachErrorReason> a, b;
  const auto run = [&](char c, size_t n) {
    return run_child_with_timeout(CONVERTER_SLOTS.take(), echo, std::string(n, c), classify_converter_exit);
  };
  std::thread ta([&] { a = run('a', 300000); });
  std::thread tb([&] { b = run('b', 200000); });
  ta.join();
  tb.join();
  // A default std::expected already holds a value, so it is the byte comparisons below that show
  // each run filled its own result.
  ASSERT_TRUE(a.has_value());
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(a->stdout_bytes, std::string(300000, 'a'));
  EXPECT_EQ(b->stdout_bytes, std::string(200000, 'b'));
}

TEST(ChildOutputText, ReplacementIsDroppedOnlyAtTheEndOfCappedOutput) {
  EXPECT_EQ(collect_child_output({"ok\xC3", true, false}), "ok");
  EXPECT_EQ(collect_child_output({"ok\xC3", false, false}), "ok\uFFFD");
  // Only the cut at the end goes; the FF in the middle still becomes U+FFFD. The literal is split
  // because the b would otherwise be read as part of the hex escape.
  EXPECT_EQ(collect_child_output({"a\xFF" "b\xC3", true, false}), "a\uFFFDb");
}

}  // namespace
}  // namespace tovarin
