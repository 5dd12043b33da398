/*
 * Runs small shell scripts in place of the system's permission tool and checks what
 * reset_privacy_permission makes of their exit status and output. script() writes such a tool;
 * outcome() runs it and folds success and error into one string. Tests that need a time limit or
 * the raw error call the function directly. The signal check also needs Linux's /proc.
 */
#include "capture/privacy_reset.h"

#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "journal/fixtures.h"

namespace tovarin {
namespace {

// A reset tool of the test's own, as a shell script in a folder removed when
// the tests end.
std::string script(const std::string& name, const std::string& body) {
  static const testing::TempDir folder;
  const auto path = folder.path() / name;
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before it is run. Reusing a name replaces the earlier script.
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  chmod(path.c_str(), 0755);
  return path;
}

std::string outcome(const std::string& tool, const std::string& id = "app.tovarin.desktop") {
  auto done = reset_privacy_permission(tool, "Microphone", id);
  return done ? "ok" : done.error();
}

TEST(PrivacyReset, BundleIdentifiersAreCheckedBeforeAnythingRuns) {
  // The tool leaves a marker file beside itself when it runs, so a missing marker proves that it
  // was not started.
  const std::string tool = script("never", "touch \"$0.ran\"");
  for (const std::string& id : {std::string(""), std::string("a_b"), std::string("a b"), std::string("-app"),
                                std::string(256, 'a')}) {
    EXPECT_EQ(outcome(tool, id), "invalid bundle id: " + id);
  }
  EXPECT_FALSE(std::filesystem::exists(tool + ".ran"));
  // 255 characters is the longest length shown to pass; 256 is refused above.
  EXPECT_EQ(outcome(script("ok", "exit 0"), std::string(255, 'a')), "ok");
}

TEST(PrivacyReset, TheToolsAnswerBecomesTheResult) {
  const struct {
    const char* name;
    const char* body;
    const char* result;
  } cases[] = {
      {"args", "[ \"$1 $2 $3\" = \"reset Microphone app.tovarin.desktop\" ] || exit 9", "ok"},
      {"stderr", "echo out; echo '  denied \xff ' >&2; exit 1", "permission reset Microphone failed: denied \xEF\xBF\xBD"},
      {"stdout", "echo '  only out  '; exit 2", "permission reset Microphone failed: only out"},
      {"silent", "kill -9 $$", "permission reset Microphone failed: "},
  };
  // Standard error wins over standard output, the detail is trimmed, and a byte that is not UTF-8
  // becomes U+FFFD. A tool killed by a signal without output still fails, with an empty detail.
  for (const auto& c : cases) EXPECT_EQ(outcome(script(c.name, c.body)), c.result) << c.name;
}

// With the streams open, reading would wait for the sleep to end; with them closed, reading ends
// at once and the wait for the process has to keep the limit. Staying under 5 s shows that the 30
// s sleep was cut short.
TEST(PrivacyReset, AHungToolIsKilledAtTheLimit) {
  // One tool keeps its streams open, the other closes them and goes on.
  for (const char* body : {"sleep 30", "exec >&- 2>&-; sleep 30"}) {
    const auto begin = std::chrono::steady_clock::now();
    auto done = reset_privacy_permission(script("hung", body), "Microphone", "app.tovarin.desktop",
                                         std::chrono::milliseconds(300));
    EXPECT_EQ(done ? "ok" : done.error(), "permission reset Microphone failed: timed out") << body;
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5)) << body;
  }
}

TEST(PrivacyReset, OutputIsCappedAndTheToolGetsDefaultSignals) {
  // 1 MiB on standard error: the detail keeps at most the cap.
  auto big = reset_privacy_permission(script("big", "head -c 1048576 /dev/zero | tr '\\0' x >&2; exit 1"),
                                      "Microphone", "app.tovarin.desktop");
  ASSERT_FALSE(big);
  // The size can be exact because the output is all "x", with nothing to trim or replace.
  EXPECT_EQ(big.error().size(), std::string("permission reset Microphone failed: ").size() + kResetOutputCap);
  // The program ignores SIGPIPE; the tool must not inherit that (bit 13).
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  // The script exits with 1 because its output comes back only as the detail of a failure.
  auto mask = reset_privacy_permission(script("mask", "sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status; exit 1"),
                                       "Microphone", "app.tovarin.desktop");
  // Put back before the checks, so that a failed one does not leave the signal ignored for later
  // tests.
  std::signal(SIGPIPE, previous);
  ASSERT_FALSE(mask);
  const std::string hex = mask.error().substr(mask.error().rfind(' ') + 1);
  // Signal n is bit n - 1 of the mask, so an ignored SIGPIPE would show as hexadecimal 1000.
  EXPECT_EQ(std::stoull(hex, nullptr, 16) & (1ull << (13 - 1)), 0u) << hex;
}

// A tool that could not be started has its own wording, apart from the "failed:" text of one that
// ran.
TEST(PrivacyReset, NoToolIsAClearErrorNeverASuccess) {
  EXPECT_EQ(outcome(""), "Could not run the permission reset tool: no permission reset tool on this system");
  EXPECT_EQ(outcome("/nonexistent/tool"), "Could not run the permission reset tool: No such file or directory");
}

}  // namespace
}  // namespace tovarin
