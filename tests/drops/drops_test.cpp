/*
 * Checks how DropArm turns drag steps into "attach-drag" and "attachments-dropped" events, and how
 * it hands dropped files to a reader. Three tests pass in their own way of starting the reader and
 * their own reader, so everything happens on the calling thread and the events can be compared as
 * text. The last one gives only the emitter, drops real files and has to wait for the answer from
 * another thread.
 */
#include "attach/drops.h"

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <unistd.h>

#include <gtest/gtest.h>

#include "util/log.h"

namespace tovarin {
namespace {

struct Emitted {
  std::mutex mutex;
  std::vector<std::string> lines;  // "event payload"
  void add(std::string_view event, const Record& payload) {
    std::lock_guard lock(mutex);
    lines.push_back(std::string(event) + " " + payload.dump());
  }
};

// Runs each reader body at once on the calling thread, so the order of events
// is the order of the arm's calls.
struct Harness {
  // The callbacks of arm write to emitted and read, so both are declared before it and outlive it.
  Emitted emitted;
  std::vector<DraggedFiles> read;
  DropArm arm{[this](std::string_view e, const Record& p) { emitted.add(e, p); },
              [](std::function<void()> body) -> std::expected<void, std::string> {
                // Running the body before reporting success means a drop's answer is already in
                // emitted when on_drag returns, so the tests need no waiting.
                body();
                return {};
              },
              [this](const DraggedFiles& files) {
                read.push_back(files);
                AttachmentBatch batch;
                for (const auto& p : files.paths) batch.files.push_back({p, "txt", 1, "x", 1, std::nullopt, false});
                return batch;
              }};
};

// The JSON of the batch the harness reader builds for "a.txt", with the nullopt shown as null. The
// two have to change together.
const std::string kFile = R"({"name":"a.txt","kind":"txt","bytes":1,"text":"x","chars_total":1,"rows_total":null,"cut":false})";

TEST(DropArm, OverAndOutThenDropsTakeIdsFromOne) {
  Harness h;
  h.arm.on_drag(DragKind::Enter, {{"a.txt"}, {false}});
  // Repeated Over steps emit nothing: the expected list goes from over true straight to the over
  // false of Leave.
  h.arm.on_drag(DragKind::Over, {});
  h.arm.on_drag(DragKind::Over, {});
  h.arm.on_drag(DragKind::Leave, {});
  h.arm.on_drag(DragKind::Enter, {{"a.txt"}, {false}});
  h.arm.on_drag(DragKind::Drop, {{"a.txt"}, {false}});
  // A drop with no Enter before it still gets the next id, 2, and its own answer.
  h.arm.on_drag(DragKind::Drop, {{"a.txt"}, {false}});
  EXPECT_EQ(h.emitted.lines, (std::vector<std::string>{
                                 R"(attach-drag {"over":true})",
                                 R"(attach-drag {"over":false})",
                                 R"(attach-drag {"over":true})",
                                 R"(attach-drag {"drop":1,"over":false})",
                                 R"(attachments-dropped {"drop":1,"files":[)" + kFile + R"(],"errors":[]})",
                                 R"(attach-drag {"drop":2,"over":false})",
                                 R"(attachments-dropped {"drop":2,"files":[)" + kFile + R"(],"errors":[]})",
                             }));
}

TEST(DropArm, ADragWithoutFilesNeitherHighlightsNorTakesAnId) {
  Harness h;
  h.arm.on_drag(DragKind::Enter, {});
  // An empty drop uses up no id: the b.txt drop that follows is number 1, and the reader has run
  // only once by the end.
  h.arm.on_drag(DragKind::Drop, {});
  h.arm.on_drag(DragKind::Drop, {{"b.txt"}, {false}});
  EXPECT_EQ(h.emitted.lines.at(0), R"(attach-drag {"over":false})");
  EXPECT_EQ(h.emitted.lines.at(1), R"(attach-drag {"over":false})");
  EXPECT_EQ(h.emitted.lines.at(2), R"(attach-drag {"drop":1,"over":false})");
  ASSERT_EQ(h.read.size(), 1u);
}

TEST(DropArm, AReaderThatCannotStartAnswersEveryFileUnreadableUnderItsId) {
  Emitted emitted;
  std::vector<std::string> logged;
  // The sink holds a reference to the local logged, so it has to be reset before this test
  // returns.
  set_log_sink([&](std::string_view line) { logged.emplace_back(line); });
  DropArm arm([&](std::string_view e, const Record& p) { emitted.add(e, p); },
              [](std::function<void()>) -> std::expected<void, std::string> {
                return std::unexpected("Resource temporarily unavailable");
              },
              [](const DraggedFiles&) -> AttachmentBatch {
                ADD_FAILURE() << "nothing is read without a reader";
                return {};
              });
  // The errors name each file by its last path component, so /tmp/x/notes.md comes back as
  // notes.md.
  arm.on_drag(DragKind::Drop, {{"/tmp/x/notes.md", "/tmp/y/data.bin"}, {false, false}});
  set_log_sink(nullptr);
  EXPECT_EQ(logged, std::vector<std::string>{"attach: could not start the drop reader: Resource temporarily unavailable"});
  ASSERT_EQ(emitted.lines.size(), 2u);
  EXPECT_EQ(emitted.lines[1],
            R"(attachments-dropped {"drop":1,"files":[],"errors":[{"name":"notes.md","reason":"unreadable"},)"
            R"({"name":"data.bin","reason":"unreadable"}]})");
}

// The default arm: a thread of its own and the real reader. What names no
// file of this computer (another host's file, a network share, a file URI no
// local path can come from) is refused unreadable under the name it shows,
// without taking one of the five places.
TEST(DropArm, TheReaderThreadReadsFiveAndRefusesTheRest) {
  // The process id keeps test processes that run at the same time out of each other's files.
  const auto dir = std::filesystem::temp_directory_path() / ("tovarin-drops-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  DraggedFiles files;
  // The foreign entries come first on purpose. If they took places, only two of the seven local
  // files would be read; as they take none, f1 to f5 are read and f6 and f7 are too many.
  for (const std::string& named : {(dir / "remote.txt").string(), std::string("smb://server/share/Q3 plan.pdf"),
                                   std::string("file:///tmp/a%2Fb.txt")}) {
    files.paths.push_back(named);
    files.foreign.push_back(true);
  }
  for (int i = 1; i <= 7; ++i) {
    const auto path = dir / ("f" + std::to_string(i) + ".txt");
    std::ofstream(path) << "file " << i << "\n";
    files.paths.push_back(path.string());
    files.foreign.push_back(false);
  }
  // The file exists under the very path that is marked foreign, so its refusal must come from the
  // flag and not from a missing file.
  std::ofstream(dir / "remote.txt") << "a local file of the same path\n";

  std::mutex mutex;
  std::condition_variable answered;
  std::optional<Record> dropped;
  DropArm arm([&](std::string_view event, const Record& payload) {
    // The "attach-drag" event of the same drop also arrives here and is not the answer waited for.
    if (event != "attachments-dropped") return;
    std::lock_guard lock(mutex);
    dropped = payload;
    answered.notify_all();
  });
  arm.on_drag(DragKind::Drop, files);
  std::unique_lock lock(mutex);
  // The predicate also covers an answer that came before the wait began, whose notification nobody
  // heard.
  ASSERT_TRUE(answered.wait_for(lock, std::chrono::seconds(10), [&] { return dropped.has_value(); }));
  std::filesystem::remove_all(dir);

  EXPECT_EQ((*dropped)["drop"], 1);
  ASSERT_EQ((*dropped)["files"].size(), 5u);
  // The file was written with a line break at its end, which the text no longer has.
  EXPECT_EQ((*dropped)["files"][0]["text"], "file 1");
  EXPECT_EQ((*dropped)["errors"].dump(),
            R"([{"name":"remote.txt","reason":"unreadable"},{"name":"Q3 plan.pdf","reason":"unreadable"},)"
            R"({"name":"a%2Fb.txt","reason":"unreadable"},{"name":"f6.txt","reason":"too_many"},)"
            R"({"name":"f7.txt","reason":"too_many"}])");
}

}  // namespace
}  // namespace tovarin
