#include "capture/privacy_reset.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace tovarin {
namespace {

// A reset tool of the test's own, as a shell script.
std::string script(const std::string& name, const std::string& body) {
  const auto path = std::filesystem::temp_directory_path() / ("tovarin-reset-" + std::to_string(getpid()) + "-" + name);
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  chmod(path.c_str(), 0755);
  return path;
}

std::string outcome(const std::string& tool, const std::string& id = "app.tovarin.desktop") {
  auto done = reset_privacy_permission(tool, "Microphone", id);
  return done ? "ok" : done.error();
}

TEST(PrivacyReset, BundleIdentifiersAreCheckedBeforeAnythingRuns) {
  const std::string tool = script("never", "touch \"$0.ran\"");
  for (const std::string& id : {std::string(""), std::string("a_b"), std::string("a b"), std::string("-app"),
                                std::string(256, 'a')}) {
    EXPECT_EQ(outcome(tool, id), "invalid bundle id: " + id);
  }
  EXPECT_FALSE(std::filesystem::exists(tool + ".ran"));
  EXPECT_EQ(outcome(script("ok", "exit 0"), std::string(255, 'a')), "ok");
}

TEST(PrivacyReset, TheToolsAnswerBecomesTheResult) {
  const struct {
    const char* name;
    const char* body;
    const char* result;
  } cases[] = {
      {"args", "[ \"$1 $2 $3\" = \"reset Microphone app.tovarin.desktop\" ] || exit 9", "ok"},
      {"stderr", "echo out; echo '  denied \xff ' >&2; exit 1", "tccutil reset Microphone failed: denied \xEF\xBF\xBD"},
      {"stdout", "echo '  only out  '; exit 2", "tccutil reset Microphone failed: only out"},
      {"silent", "kill -9 $$", "tccutil reset Microphone failed: "},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(script(c.name, c.body)), c.result) << c.name;
}

TEST(PrivacyReset, NoToolIsAClearErrorNeverASuccess) {
  EXPECT_EQ(outcome(""), "Could not run tccutil: no permission reset tool on this system");
  EXPECT_EQ(outcome("/nonexistent/tool"), "Could not run tccutil: No such file or directory");
}

}  // namespace
}  // namespace tovarin
