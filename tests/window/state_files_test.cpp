/*
 * Checks how the orb's place and the panel's size are turned into JSON, written to disk, read back
 * and applied to a window. The tests go from text to file to state: exact bytes and validity
 * first, then atomic replacement, then saving and loading through WindowState, and at last
 * restoring the orb. Real files in a temporary folder are used, while shell, window and clock are
 * fakes. Saving depends on the dirty flags and on window_state_dir, so a test must set both before
 * it expects a file.
 */
#include "window/state_files.h"

#include <fstream>
#include <iterator>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fakes/fake_clock.h"
#include "fakes/fake_shell.h"

namespace tovarin::window {
namespace {

namespace fs = std::filesystem;
using fakes::monitor;

// Owns a fresh folder for one test and deletes it with its contents at the end, also when an
// ASSERT returns early.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "tovarin-window-XXXXXX").string();
    // mkdtemp writes the chosen name over the six X characters, so it needs the string's own
    // writable buffer.
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A file that cannot be opened reads as empty text, so a comparison fails plainly instead of
// throwing.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is a temporary: it is flushed and closed at the end of the statement, before the
// tested code opens the file.
void write(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

// JSON has no NaN or infinity, so these become null. The parsers refuse null for a coordinate or
// size, so such a file is ignored when read back.
TEST(StateFileText, ExactBytesWithSortedKeys) {
  EXPECT_EQ(circle_json_text({1402.5, 300}, 1), R"({"docked":1,"x":1402.5,"y":300.0})");
  EXPECT_EQ(circle_json_text({-12, 0.25}, std::nullopt), R"({"docked":null,"x":-12.0,"y":0.25})");
  EXPECT_EQ(circle_json_text({std::nan(""), 1.0 / 0.0}, 2), R"({"docked":2,"x":null,"y":null})");
  EXPECT_EQ(panel_json_text({360, 540}), R"({"height":540.0,"width":360.0})");
  EXPECT_EQ(panel_json_text({std::nan(""), 500.5}), R"({"height":500.5,"width":null})");
}

// The coordinates decide whether the file is kept; an unusable edge merely drops the edge. Limits
// are exclusive: 999999 passes and 1000000 does not. The edge must be an integer, so 1.0 and "1"
// do not count, and 1e400 is too large for a double.
TEST(StateFileText, CircleJsonValidity) {
  struct Case {
    const char* text;
    bool kept;
    std::optional<uint8_t> edge;
  } cases[] = {
      {R"({"docked":1,"x":1400,"y":300})", true, 1},
      {R"({"docked":null,"x":1.5,"y":-2.5})", true, std::nullopt},
      {R"({"x":1,"y":2})", true, std::nullopt},
      {R"({"docked":7,"x":1,"y":2})", true, std::nullopt},
      {R"({"docked":-1,"x":1,"y":2})", true, std::nullopt},
      {R"({"docked":1.0,"x":1,"y":2})", true, std::nullopt},
      {R"({"docked":"1","x":1,"y":2})", true, std::nullopt},
      {R"({"docked":0,"x":-999999.5,"y":999999})", true, 0},
      {R"({"docked":1,"x":1000000,"y":300})", false, std::nullopt},
      {R"({"docked":1,"x":300,"y":-1000000})", false, std::nullopt},
      {R"({"docked":1,"x":"300","y":300})", false, std::nullopt},
      {R"({"docked":1,"x":null,"y":300})", false, std::nullopt},
      {R"({"docked":1,"y":300})", false, std::nullopt},
      {R"({"x":1e400,"y":2})", false, std::nullopt},
      {R"([1,2])", false, std::nullopt},
      {R"({"x":1,"y":2)", false, std::nullopt},
      {"", false, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto orb = parse_circle_json(c.text);
    EXPECT_EQ(orb.has_value(), c.kept) << c.text;
    if (orb) {
      EXPECT_EQ(orb->edge, c.edge) << c.text;
    }
  }
}

// Limits are inclusive: 320 × 420 and 10000 × 10000 pass, while 319, 419.9 and 10000.5 are
// refused. A size out of range is dropped, not pulled into range.
TEST(StateFileText, PanelJsonValidity) {
  struct Case {
    const char* text;
    bool kept;
  } cases[] = {
      {R"({"width":320,"height":420})", true},
      {R"({"width":10000,"height":10000})", true},
      {R"({"width":500.5,"height":600.25})", true},
      {R"({"width":319,"height":600})", false},
      {R"({"width":10000.5,"height":500})", false},
      {R"({"width":400,"height":419.9})", false},
      {R"({"width":"400","height":500})", false},
      {R"({"width":400})", false},
      {R"({"width":400,"height":null})", false},
      {R"(not json)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_panel_json(c.text).has_value(), c.kept) << c.text;
}

TEST(WriteFileAtomic, CreatesPrivateFoldersAndReplacesTheFile) {
  TempDir tmp;
  const fs::path folder = tmp.path() / "a" / "b";
  ASSERT_TRUE(write_file_atomic(folder, "circle.json", "one"));
  // The second write meets an existing folder and file, neither of which may count as a failure.
  ASSERT_TRUE(write_file_atomic(folder, "circle.json", "two"));
  EXPECT_EQ(read(folder / "circle.json"), "two");
  EXPECT_FALSE(fs::exists(folder / "circle.json.tmp"));
  struct stat st{};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  // The mask removes the file type bits from st_mode; 0700 leaves access to the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(WriteFileAtomic, FailuresAreReturnedAndLeaveNoTemporaryFile) {
  TempDir tmp;
  write(tmp.path() / "file", "x");
  // A regular file stands where a parent folder is needed, so creating the folder fails before any
  // data is written.
  const auto r = write_file_atomic(tmp.path() / "file" / "sub", "circle.json", "{}");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("Not a directory"), std::string::npos) << r.error();

  // The rename fails when the target is a folder; the temporary file goes.
  fs::create_directory(tmp.path() / "panel.json");
  ASSERT_FALSE(write_file_atomic(tmp.path(), "panel.json", "{}"));
  EXPECT_FALSE(fs::exists(tmp.path() / "panel.json.tmp"));
}

// Both threads write the same target under the same state, as the periodic saver and the save at
// exit could. The result must be one thread's whole text; a mix or a short file would show that
// they shared the temporary file.
TEST(WriteFileAtomic, SaverAndExitSaveNeverCollideOnTheTemporaryFile) {
  TempDir tmp;
  WindowState state;
  // Failures are counted in an atomic and checked after both joins, since the two threads add to
  // it at once.
  std::atomic<int> failures{0};
  auto writer = [&](std::string text) {
    for (int i = 0; i < 300; ++i)
      if (!replace_state_file(state, tmp.path(), "circle.json", text)) failures.fetch_add(1);
  };
  std::thread a(writer, std::string(4000, 'a'));
  std::thread b(writer, std::string(4000, 'b'));
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
  const std::string last = read(tmp.path() / "circle.json");
  EXPECT_TRUE(last == std::string(4000, 'a') || last == std::string(4000, 'b'));
}

// The state starts without a folder; each test chooses one, as the folder is part of what is
// tested.
class SaveTest : public ::testing::Test {
 protected:
  TempDir tmp;
  WindowState state;
};

TEST_F(SaveTest, WritesOnlyWhatIsDirty) {
  state.window_state_dir.store(tmp.path());
  state.orb_panel_state.lock()->orb_pos = LogicalPosition{1402.5, 300};
  state.orb_panel_state.lock()->docked = true;
  state.orb_panel_state.lock()->edge = 1;
  state.panel_size.store(PanelSize{500, 420});

  // The state is complete but both flags are down, so nothing is written.
  save_orb_state(state);
  save_panel_state(state);
  EXPECT_FALSE(fs::exists(tmp.path() / "circle.json"));

  state.orb_dirty = true;
  state.panel_dirty = true;
  save_orb_state(state);
  save_panel_state(state);
  EXPECT_EQ(read(tmp.path() / "circle.json"), R"({"docked":1,"x":1402.5,"y":300.0})");
  EXPECT_EQ(read(tmp.path() / "panel.json"), R"({"height":420.0,"width":500.0})");
  // A successful write lowers the flag, so the next save has nothing to do.
  EXPECT_FALSE(state.orb_dirty.load());
  EXPECT_FALSE(state.panel_dirty.load());

  // Undocked: "docked" is null even though an old edge is still held.
  state.orb_panel_state.lock()->docked = false;
  state.orb_dirty = true;
  save_orb_state(state);
  EXPECT_EQ(read(tmp.path() / "circle.json"), R"({"docked":null,"x":1402.5,"y":300.0})");
}

TEST_F(SaveTest, AFailedWriteIsRetriedAndNothingToWriteConsumesTheFlag) {
  write(tmp.path() / "file", "x");
  state.window_state_dir.store(tmp.path() / "file");
  state.orb_panel_state.lock()->orb_pos = LogicalPosition{1, 2};
  state.orb_dirty = true;
  save_orb_state(state);
  // The folder is a regular file, so the write fails and the flag stays up for the next save.
  EXPECT_TRUE(state.orb_dirty.load());

  state.window_state_dir.store(std::nullopt);
  save_orb_state(state);
  // With no folder there is nothing to retry, so the flag is consumed.
  EXPECT_FALSE(state.orb_dirty.load());

  state.window_state_dir.store(tmp.path());
  state.panel_dirty = true;  // no size known yet
  save_panel_state(state);
  EXPECT_FALSE(state.panel_dirty.load());
  EXPECT_FALSE(fs::exists(tmp.path() / "panel.json"));
}

// A missing file and a width one below the minimum both leave the size unset, so expanding falls
// back to its default.
TEST_F(SaveTest, LoadPanelSizeTakesOnlyAValidFile) {
  state.window_state_dir.store(tmp.path());
  load_panel_size(state);
  EXPECT_FALSE(state.panel_size.copy());
  write(tmp.path() / "panel.json", R"({"width":319,"height":600})");
  load_panel_size(state);
  EXPECT_FALSE(state.panel_size.copy());
  write(tmp.path() / "panel.json", R"({"width":320,"height":420})");
  load_panel_size(state);
  ASSERT_TRUE(state.panel_size.copy());
  EXPECT_EQ(state.panel_size.copy()->height, 420);
}

class RestoreTest : public ::testing::Test {
 protected:
  RestoreTest() : state(clock), win(shell.add_window("main")) {
    state.window_state_dir.store(tmp.path());
    win.position = {700, 400};
  }
  // The file and the monitors must be in place before the last call, which reads both.
  void restore(std::string_view circle, std::vector<Monitor> monitors) {
    write(tmp.path() / "circle.json", circle);
    shell.monitors = std::move(monitors);
    restore_orb_from_circle_json(state, shell, win);
  }
  TempDir tmp;
  fakes::FakeClock clock;
  WindowState state;
  fakes::FakeShell shell;
  fakes::FakeWindow& win;
};

// The saved edge is kept when it matches the edge now near the orb. At x = 1400 the orb ends at
// 1464, past 1440, so right holds; on 1920 the gap is 456 and it is undocked. At (10, -20) the
// nearby edge is left, which differs from the saved 2, so that orb is undocked too.
TEST_F(RestoreTest, RederivesTheDockAgainstTheScreen) {
  struct Case {
    const char* what;
    const char* circle;
    uint32_t screen_width;
    bool docked;
  } cases[] = {
      {"docked right on 1440", R"({"docked":1,"x":1400,"y":300})", 1440, true},
      {"same file on 1920 is undocked", R"({"docked":1,"x":1400,"y":300})", 1920, false},
      {"left decides before top", R"({"docked":2,"x":10,"y":-20})", 1440, false},
      {"bad edge restores undocked", R"({"docked":7,"x":10,"y":300})", 1440, false},
      {"no edge stays undocked near an edge", R"({"docked":null,"x":10,"y":300})", 1440, false},
  };
  for (const auto& c : cases) {
    // The rows share one state and window, so what the previous row left is cleared first.
    state.orb_panel_state.store({});
    win.calls.clear();
    restore(c.circle, {monitor(0, 0, c.screen_width, 900)});
    const auto s = state.orb_panel_state.copy();
    ASSERT_TRUE(s.orb_pos) << c.what;
    EXPECT_EQ(s.docked, c.docked) << c.what;
    // The restore counts as a placement, so the window manager's report of it is not taken for a
    // drag.
    EXPECT_EQ(s.placed_at, clock.now()) << c.what;
    // The position is set before show so the window appears in place, and again afterwards because
    // a window manager may move a window when it is mapped.
    EXPECT_EQ(win.call_names(), (std::vector<std::string>{"set_position", "show", "set_position"})) << c.what;
  }
  EXPECT_FALSE(state.orb_dirty.load());  // an unchanged file is not written again
}

// The orb's centre, -1450 + 32 = -1418, lies on the left monitor, 10 points past its edge at
// -1440. Compared with the pixel origin of -2880 it would be 1430 away and not dock.
TEST_F(RestoreTest, UsesScreensInPointsOnScaledAndNegativeMonitors) {
  // Left monitor at 2x placed at (-2880, 0) px: (-1440, 0) in points.
  restore(R"({"docked":0,"x":-1450,"y":300})", {monitor(0, 0, 1920, 1080), monitor(-2880, 0, 2880, 1800, 2.0)});
  const auto s = state.orb_panel_state.copy();
  EXPECT_TRUE(s.docked);
  EXPECT_EQ(s.edge, 0);
  EXPECT_EQ(s.orb_pos->x, -1450);
}

// The window is shown whatever the file holds, or a damaged file would keep it hidden. For x =
// 5000 the file is valid, but the centre at 5032 is on no screen.
TEST_F(RestoreTest, AnythingWrongLeavesTheWindowWhereTheShellPutIt) {
  for (const char* bad : {R"({"docked":1,"x":5000,"y":300})",  // centre on no screen
                          R"({"docked":1,"x":1000000,"y":300})", "garbage"}) {
    win.calls.clear();
    restore(bad, {monitor(0, 0, 1440, 900)});
    EXPECT_FALSE(state.orb_panel_state.copy().orb_pos) << bad;
    EXPECT_EQ(win.calls, std::vector<std::string>{"show"}) << bad;
  }
  fs::remove(tmp.path() / "circle.json");
  win.calls.clear();
  // Called directly because restore() would write the file again.
  restore_orb_from_circle_json(state, shell, win);
  EXPECT_EQ(win.calls, std::vector<std::string>{"show"});
}

// The XDG rules demand an absolute path, so a relative XDG_DATA_HOME is passed over in favour of
// HOME with .local/share. With neither variable set there is no folder.
TEST(ApplicationDataDir, XdgDataHomeThenHome) {
  auto env = [](std::map<std::string, std::string> vars) {
    // The map is captured by value because the returned c_str() pointers refer into it and must
    // outlast the helper; nullptr means unset, as with getenv.
    return XdgEnv{[vars](const char* name) -> const char* {
                    const auto it = vars.find(name);
                    return it == vars.end() ? nullptr : it->second.c_str();
                  },
                  [] { return std::string(); }};
  };
  EXPECT_EQ(application_data_dir("app.id", env({{"XDG_DATA_HOME", "/x/data"}, {"HOME", "/home/u"}})),
            fs::path("/x/data/app.id"));
  EXPECT_EQ(application_data_dir("app.id", env({{"XDG_DATA_HOME", "relative"}, {"HOME", "/home/u"}})),
            fs::path("/home/u/.local/share/app.id"));
  EXPECT_FALSE(application_data_dir("app.id", env({})));
}

}  // namespace
}  // namespace tovarin::window
