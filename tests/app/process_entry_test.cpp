#include "app/process_entry.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include <gtest/gtest.h>

namespace tovarin {
namespace {

TEST(ProcessEntry, OnlyAnExactFirstArgumentSelectsThePdfTextMode) {
  const struct {
    std::vector<const char*> argv;
    ProcessMode mode;
  } cases[] = {
      {{"tovarin"}, ProcessMode::Application},
      {{"tovarin", "--tovarin-pdf-text"}, ProcessMode::PdfText},
      {{"tovarin", "--tovarin-pdf-text", "--other", "x"}, ProcessMode::PdfText},
      {{"tovarin", "--tovarin-doc-text", "odt"}, ProcessMode::DocText},
      {{"tovarin", "--tovarin-pdf-text-extra"}, ProcessMode::Application},
      {{"tovarin", "--tovarin-pdf-tex"}, ProcessMode::Application},
      {{"tovarin", "--TOVARIN-PDF-TEXT"}, ProcessMode::Application},
      {{"tovarin", " --tovarin-pdf-text"}, ProcessMode::Application},
      {{"tovarin", "tovarin://open#session=x", "--tovarin-pdf-text"}, ProcessMode::Application},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(select_process_mode(static_cast<int>(c.argv.size()), c.argv.data()), c.mode)
        << (c.argv.size() > 1 ? c.argv[1] : "(none)");
  }
}

TEST(ProcessEntry, TheProgramIgnoresSigpipe) {
  // A child runs app_main's first step and reports whether a write into a
  // closed pipe ended it.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    char program[] = "tovarin";
    char marker[] = "--tovarin-pdf-text";
    char* argv[] = {program, marker};
    // The PDF-text mode reads standard input; give it none.
    close(STDIN_FILENO);
    app_main(2, argv);
    int fds[2];
    if (pipe(fds) != 0) _exit(2);
    close(fds[0]);
    const ssize_t n = write(fds[1], "x", 1);  // no reader: EPIPE, not a signal
    _exit(n < 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
}

TEST(ProcessEntry, TheOpenFileLimitIsRaisedToTheHardOne) {
  rlimit started{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &started), 0);
  if (started.rlim_max < 128) GTEST_SKIP() << "a hard open-file limit too low to lower the soft one under it";
  // In a child: the soft limit a desktop starts programs with, under the hard one.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    rlimit files = started;
    files.rlim_cur = 64;
    if (setrlimit(RLIMIT_NOFILE, &files) != 0) _exit(2);
    raise_open_file_limit();
    if (getrlimit(RLIMIT_NOFILE, &files) != 0) _exit(3);
    _exit(files.rlim_cur == started.rlim_max ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace tovarin
