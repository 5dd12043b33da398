// A child writes into one journal in a loop and is killed with SIGKILL at
// random moments, many times over the same folder. After every kill the
// journal must read back whole: nothing reported written is lost, and no
// ".tmp" file is ever taken for data.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "journal/crash_payload.h"
#include "journal/fixtures.h"
#include "journal/journal.h"

extern char** environ;

namespace tovarin {
namespace {

constexpr const char* kCrashedMeetingId = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";

// Starts the child, lets it run for `run`, kills it, and answers everything
// it reported.
std::string run_and_kill(const std::filesystem::path& root, uint32_t first_seq, std::chrono::microseconds run) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const std::string root_text = root.string();
  const std::string seq_text = std::to_string(first_seq);
  char* argv[] = {const_cast<char*>(JOURNAL_CRASH_CHILD), const_cast<char*>(root_text.c_str()),
                  const_cast<char*>(kCrashedMeetingId), const_cast<char*>(seq_text.c_str()), nullptr};
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, JOURNAL_CRASH_CHILD, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    ADD_FAILURE() << "could not start the child";
    return {};
  }
  // The kill is timed from the child's first report, so that a slow start
  // (a loaded machine, sanitizers) still leaves it time to work.
  std::string reported;
  char buf[65536];
  pollfd ready{out[0], POLLIN, 0};
  while (reported.find('\n') == std::string::npos && ::poll(&ready, 1, 10000) == 1) {
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    reported.append(buf, static_cast<size_t>(n));
  }
  std::this_thread::sleep_for(run);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status)) << "the child ended on its own with " << WEXITSTATUS(status);
  for (;;) {
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    reported.append(buf, static_cast<size_t>(n));
  }
  ::close(out[0]);
  return reported;
}

TEST(JournalCrash, EverythingReportedWrittenSurvivesSigkill) {
  testing::TempDir dir;
  const auto root = dir.path();
  auto entry = open_meeting_entry(root, kCrashedMeetingId);
  ASSERT_TRUE(entry);
  Meta meta;
  meta.meeting_id = kCrashedMeetingId;
  meta.started_at = "2024-01-01T00:00:00Z";
  ASSERT_TRUE(create_meeting_journal(*entry, meta));

  std::mt19937 rng(12345);
  std::set<uint32_t> queued, done;
  std::map<uint32_t, std::string> files;  // pending files reported written and not removed
  uint64_t last_meta = 0;
  int runs = 0;
  for (uint32_t first = 0; runs < 60; ++runs, first += 100000) {
    const std::string reported = run_and_kill(root, first, std::chrono::microseconds(200 + rng() % 20000));
    std::istringstream lines(reported);
    std::string line;
    while (std::getline(lines, line)) {
      if (lines.eof()) break;  // a report cut by the kill: the write may not have returned
      std::istringstream fields(line);
      char kind = 0;
      uint64_t n = 0;
      std::string source;
      fields >> kind >> n >> source;
      if (kind == 'Q') queued.insert(static_cast<uint32_t>(n));
      if (kind == 'P') files[static_cast<uint32_t>(n)] = source;
      if (kind == 'O') done.insert(static_cast<uint32_t>(n));
      if (kind == 'R') files.erase(static_cast<uint32_t>(n));
      if (kind == 'M') last_meta = n;
    }

    const auto records = read_segment_records(entry->folder).value();
    for (const uint32_t seq : queued) {
      ASSERT_TRUE(records.contains(seq)) << "lost record " << seq << " after run " << runs;
      EXPECT_EQ(records.at(seq).start_ms, seq * 1000ull);
    }
    for (const uint32_t seq : done) {
      EXPECT_EQ(records.at(seq).status, SegmentStatus::Ok) << seq;
      EXPECT_EQ(records.at(seq).text, "text of " + std::to_string(seq) + " \u00e9\u00e8");
    }

    const auto listed = list_pending_segments(entry->folder);
    std::set<uint32_t> listed_seqs;
    for (const auto& [seq, source] : listed) {
      listed_seqs.insert(seq);
      const auto name = pending_file_name(seq, source);
      EXPECT_EQ(testing::read_bytes(entry->folder / "pending" / name), testing::crash_payload(seq))
          << name << " is not whole";
    }
    // A reported file may be gone only when the kill came between its removal
    // and the report, which is after its final record.
    for (const auto& [seq, source] : files) {
      if (!listed_seqs.contains(seq)) {
        EXPECT_EQ(records.at(seq).status, SegmentStatus::Ok) << "lost pending file " << seq << "-" << source;
      }
    }

    const auto read_meta = read_meeting_meta(entry->folder);
    ASSERT_TRUE(read_meta) << read_meta.error();
    if (last_meta != 0) {
      EXPECT_GE(read_meta->ended_at_ms.value_or(0), last_meta);
    }
  }
  EXPECT_GE(queued.size(), static_cast<size_t>(runs));  // every child got real work done
}

}  // namespace
}  // namespace tovarin
