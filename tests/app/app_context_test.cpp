/*
 * Checks the built-in configuration and embedded page files against the source tree, then feeds
 * hand-made configuration tables to the same builder. The asset tests walk the table's rows, load
 * them and compare the bytes with the file that source_of names; one test passes the raw streams
 * to node's decoder instead. ConfigTable compresses texts made in the test, so damaged settings
 * can be tried without rebuilding the embedded ones.
 */
#include "app/app_context.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "tovarin_settings.h"

namespace tovarin {
namespace {

namespace fs = std::filesystem;

// Reads in binary mode so that bytes compare exactly. A file that cannot be opened gives an empty
// string, which then shows up as a mismatch against a non-empty asset.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Where a table path comes from in the source tree.
fs::path source_of(std::string_view path) {
  // Two table paths do not match their place under ui: the settings module is generated into the
  // build tree, and the eligibility module is the task rules file under another name.
  if (path == "/lib/settings.js") return fs::path(TOVARIN_BINARY_DIR) / "generated/ui/lib/settings.js";
  if (path == "/lib/task-eligibility.js") return fs::path(TOVARIN_SOURCE_DIR) / "ui/tasks/task-rules.js";
  // relative_path drops the leading slash. Appending "/main.js" as it stands would replace the
  // whole left side, because an absolute right operand wins in path joining.
  return fs::path(TOVARIN_SOURCE_DIR) / "ui" / fs::path(path).relative_path();
}

TEST(AppContext, IdentityWindowSchemeIconAndGrants) {
  auto ctx = build_app_context();
  ASSERT_TRUE(ctx.has_value()) << ctx.error();
  EXPECT_EQ(ctx->product_name, "Tovarin");
  EXPECT_EQ(ctx->version, "0.2.8");
  EXPECT_EQ(ctx->description, "Tovarin — your floating AI agent");
  EXPECT_EQ(ctx->identifier, settings::kAppIdentifier);
  EXPECT_EQ(ctx->deep_link_schemes, std::vector<std::string>{"tovarin"});
  EXPECT_FALSE(ctx->content_security_policy.has_value());

  ASSERT_EQ(ctx->windows.size(), 1u);
  const auto& w = ctx->windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Tovarin");
  EXPECT_EQ(w.width, 64);
  EXPECT_EQ(w.height, 64);
  EXPECT_TRUE(w.center);
  EXPECT_FALSE(w.visible);
  EXPECT_TRUE(w.transparent);
  EXPECT_FALSE(w.decorations);
  EXPECT_FALSE(w.shadow);
  // Joined with "or", so a single flag that is set fails the check.
  EXPECT_FALSE(w.resizable || w.maximizable || w.minimizable || w.fullscreen || w.maximized);
  EXPECT_FALSE(w.always_on_top || w.always_on_bottom);
  EXPECT_TRUE(w.visible_on_all_workspaces);
  EXPECT_TRUE(w.accept_first_mouse);
  EXPECT_TRUE(w.drag_drop);

  ASSERT_TRUE(ctx->icon.has_value());
  EXPECT_EQ(ctx->icon->width, 32u);
  EXPECT_EQ(ctx->icon->height, 32u);
  // 32 × 32 pixels at 4 bytes each make 4096 bytes.
  EXPECT_EQ(ctx->icon->rgba.size(), 4096u);

  // Only what the page uses: listening to events and moving the window.
  EXPECT_TRUE(ctx->grants.allows("main", "event:listen"));
  EXPECT_TRUE(ctx->grants.allows("main", "window:start_dragging"));
  EXPECT_TRUE(ctx->grants.allows("main", "window:start_resize_dragging"));
  // What is not granted is refused: neither another window operation nor another window label
  // inherits the permissions above.
  EXPECT_FALSE(ctx->grants.allows("main", "window:set_size"));
  EXPECT_FALSE(ctx->grants.allows("main", "global_shortcut:register"));
  EXPECT_FALSE(ctx->grants.allows("other", "event:listen"));
}

TEST(AssetTable, EveryPageFileRoundTripsByteForByteWithItsType) {
  auto ctx = build_app_context();
  ASSERT_TRUE(ctx.has_value());
  // These two are entered by hand because source_of takes them from other places, so the walk
  // below would not produce their table paths.
  std::set<std::string> expected{"/lib/settings.js", "/lib/task-eligibility.js"};
  const fs::path ui = fs::path(TOVARIN_SOURCE_DIR) / "ui";
  if (fs::exists(ui)) {
    for (const auto& entry : fs::recursive_directory_iterator(ui)) {
      if (!entry.is_regular_file()) continue;
      const auto rel = fs::relative(entry.path(), ui).generic_string();
      // Skips hidden files and everything inside hidden folders: ".x" is caught by the first test,
      // "lib/.x" and "lib/.git/a" by the second.
      if (rel.starts_with('.') || rel.find("/.") != std::string::npos) continue;
      expected.insert("/" + rel);
    }
  }
  std::set<std::string> table;
  for (const auto& row : ctx->assets.rows()) {
    table.insert(std::string(row.path));
    auto loaded = ctx->assets.load(row.path);
    ASSERT_TRUE(loaded.has_value()) << row.path << ": " << loaded.error();
    EXPECT_EQ(loaded->bytes, read_file(source_of(row.path))) << row.path;
    EXPECT_EQ(loaded->content_type, platform::content_type_for_path(row.path));
  }
  // Comparing whole sets catches both a page file that was not embedded and a table entry that has
  // no page file.
  EXPECT_EQ(table, expected);

  auto settings_js = ctx->assets.load("/lib/settings.js");
  ASSERT_TRUE(settings_js.has_value());
  EXPECT_EQ(settings_js->content_type, "text/javascript; charset=utf-8");
  if (ctx->assets.find("/index.html") != nullptr) {
    EXPECT_EQ(ctx->assets.load("/index.html")->content_type, "text/html; charset=utf-8");
  }
  // Lookup is by exact path: no index page for a folder, no added leading slash, no resolving of
  // "..", and no folding of case.
  for (const auto* unknown : {"/nope.js", "/", "index.html", "/lib/", "/../ui/index.html", "/INDEX.HTML"}) {
    auto missing = ctx->assets.load(unknown);
    ASSERT_FALSE(missing.has_value()) << unknown;
    EXPECT_EQ(missing.error(), "not found");
  }
}

// An unsigned number of `n` bytes at `at`, least significant byte first or last.
uint32_t number_at(const std::string& b, size_t at, size_t n, bool little_endian) {
  uint32_t v = 0;
  // Shifts in the most significant byte first, whichever end it lies at. For the little-endian
  // bytes 4B 04 00 it takes 00, 04, 4B and gives 0x44B = 1099. The cast to uint8_t matters where
  // char is signed: a byte of 0x80 or more would otherwise set all the higher bits.
  for (size_t i = 0; i < n; ++i) v = (v << 8) | uint8_t(b[little_endian ? at + n - 1 - i : at + i]);
  return v;
}

// The files the page carries without using them are answered with content of
// their kind: the task rules as a module, the two pictures at their sizes.
TEST(AssetTable, CarriedFilesAnswerWithContentOfTheirKind) {
  auto ctx = build_app_context();
  ASSERT_TRUE(ctx.has_value());
  auto rules = ctx->assets.load("/lib/task-eligibility.js");
  ASSERT_TRUE(rules.has_value()) << rules.error();
  EXPECT_EQ(rules->content_type, "text/javascript; charset=utf-8");
  EXPECT_NE(rules->bytes.find("export const CHAT_TASK_TYPES"), std::string::npos);

  auto setup = ctx->assets.load("/assets/mascot-setup.webp");
  ASSERT_TRUE(setup.has_value()) << setup.error();
  EXPECT_EQ(setup->content_type, "image/webp");
  // The last field read below starts at 27 and is 3 bytes long, so 30 bytes are needed before
  // indexing.
  ASSERT_GE(setup->bytes.size(), 30u);
  EXPECT_EQ(setup->bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(setup->bytes.substr(8, 8), "WEBPVP8X");
  // The extended WebP header stores width and height less one as 24-bit little-endian numbers, so
  // a stored 1099 means 1100 pixels.
  EXPECT_EQ(number_at(setup->bytes, 24, 3, true) + 1, 1100u);
  EXPECT_EQ(number_at(setup->bytes, 27, 3, true) + 1, 761u);

  auto mascot = ctx->assets.load("/assets/tovarin-mascot.png");
  ASSERT_TRUE(mascot.has_value()) << mascot.error();
  EXPECT_EQ(mascot->content_type, "image/png");
  // The height field ends at byte 20 + 4 = 24.
  ASSERT_GE(mascot->bytes.size(), 24u);
  EXPECT_EQ(mascot->bytes.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(mascot->bytes.substr(12, 4), "IHDR");
  // PNG numbers are big-endian and stored as they are, so nothing is added here. The width follows
  // directly after the IHDR tag.
  EXPECT_EQ(number_at(mascot->bytes, 16, 4, false), 520u);
  EXPECT_EQ(number_at(mascot->bytes, 20, 4, false), 385u);
}

// The extension counts without regard to case, and only in the last path component: the dot in
// "/dir.v2/file" belongs to the folder, so that file gets the general binary type.
TEST(AssetTable, ContentTypesByExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/main.js", "text/javascript; charset=utf-8"},   {"/a/b.MJS", "text/javascript; charset=utf-8"},
      {"/styles.css", "text/css; charset=utf-8"},       {"/x.webp", "image/webp"},
      {"/x.png", "image/png"},                          {"/x.svg", "image/svg+xml"},
      {"/LICENSE", "application/octet-stream"},         {"/dir.v2/file", "application/octet-stream"},
      {"/x.json", "application/json"},                 {"/index.html", "text/html; charset=utf-8"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(platform::content_type_for_path(path), type) << path;
}

// Our encoder's streams decode with node's brotli to the source bytes.
TEST(AssetTable, NodeDecodesTheEmbeddedStreams) {
  // The shell's status is non-zero when node cannot be started, and the test is then skipped, not
  // failed.
  if (std::system("node --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  auto ctx = build_app_context();
  ASSERT_TRUE(ctx.has_value());
  // The process id keeps test runs going on at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("tovarin-assets-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream list(dir / "list.txt");
  size_t i = 0;
  for (const auto& row : ctx->assets.rows()) {
    const fs::path stream = dir / (std::to_string(i++) + ".br");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before node opens it.
    std::ofstream(stream, std::ios::binary)
        .write(reinterpret_cast<const char*>(row.brotli), static_cast<std::streamsize>(row.brotli_size));
    list << stream.string() << "\t" << source_of(row.path).string() << "\n";
  }
  // Node reads the list while this function is still running, so buffered lines must reach the
  // disk first; otherwise the last rows could go unchecked.
  list.close();
  // Each list line holds a stream path and a source path split by a tab. The script reports every
  // pair that differs and exits with 1 if there was one. It stands inside double quotes on the
  // shell's command line, so it must use single quotes only and contain no dollar sign or
  // backquote.
  const std::string script =
      "const fs=require('fs'),z=require('zlib');let bad=0;"
      "for(const l of fs.readFileSync(process.argv[1],'utf8').split('\\n')){if(!l)continue;"
      "const [s,src]=l.split('\\t');if(!z.brotliDecompressSync(fs.readFileSync(s)).equals(fs.readFileSync(src)))"
      "{console.error('differs: '+src);bad++}}process.exit(bad?1:0)";
  const std::string command = "node -e \"" + script + "\" " + (dir / "list.txt").string();
  const int status = std::system(command.c_str());
  // Removed before the check, so a failed comparison leaves no folder behind.
  fs::remove_all(dir);
  EXPECT_EQ(status, 0);
}

std::string compress(const std::string& bytes) {
  // The encoder uses size both ways: it goes in as the room available and comes back as the length
  // written, to which the buffer is cut afterwards.
  size_t size = BrotliEncoderMaxCompressedSize(bytes.size()) + 16;
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                                    reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// A configuration table built in the test from texts.
struct ConfigTable {
  // The rows point into paths and streams, so both must live as long as the rows are in use.
  std::vector<std::string> paths;
  std::vector<std::string> streams;
  std::vector<platform::EmbeddedAsset> rows;
  // The claimed size lets a row state a decoded length that its stream does not have; SIZE_MAX
  // stands for the true length.
  void add(std::string path, const std::string& bytes, size_t claimed_size = SIZE_MAX) {
    paths.push_back(std::move(path));
    streams.push_back(compress(bytes));
    rows.push_back({});
    // Every row is pointed anew after each addition, not just the new one. Growing a vector can
    // move its strings, and a short string keeps its bytes inside the object, so earlier pointers
    // would dangle. The decoded sizes of earlier rows are left alone.
    for (size_t i = 0; i < rows.size(); ++i) {
      rows[i].path = paths[i];
      rows[i].content_type = "application/json";
      rows[i].brotli = reinterpret_cast<const unsigned char*>(streams[i].data());
      rows[i].brotli_size = streams[i].size();
    }
    rows.back().decoded_size = claimed_size == SIZE_MAX ? bytes.size() : claimed_size;
  }
};

TEST(AppContext, DamagedConfigurationIsAnErrorNotACrash) {
  const std::string good = read_file(fs::path(TOVARIN_SOURCE_DIR) / "config/tovarin.conf.json");
  const std::string capability = read_file(fs::path(TOVARIN_SOURCE_DIR) / "config/capabilities/main.json");
  const std::string icon(4096, '\x7f');
  // Changes the first occurrence only. If the text is no longer in the configuration, find returns
  // npos and replace throws, so a case cannot silently test the undamaged file.
  auto replace = [&](std::string from, std::string to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct Case {
    const char* name;
    std::string conf;
    std::string icon_bytes;
    size_t claimed;
    const char* error_part;
  };
  // The first row is the control: it shows that the table is accepted when nothing is damaged. The
  // later rows each change one thing, and a null error_part means success is expected. Dropping
  // one icon byte leaves 4095, and the last row claims 100 bytes for a stream that decodes to
  // 4096.
  const Case cases[] = {
      {"valid", good, icon, SIZE_MAX, nullptr},
      {"bad json", "{", icon, SIZE_MAX, "/tovarin.conf.json"},
      {"window without label", replace("\"label\": \"main\",", ""), icon, SIZE_MAX, "missing label"},
      {"size of the wrong type", replace("\"width\": 64", "\"width\": \"64\""), icon, SIZE_MAX, "bad width"},
      {"other version", replace("0.2.8", "0.2.9"), icon, SIZE_MAX, "version"},
      {"icon of the wrong size", good, icon.substr(1), SIZE_MAX, "RGBA"},
      {"icon stream longer than claimed", good, icon, 100, "brotli"},
  };
  for (const auto& c : cases) {
    ConfigTable table;
    table.add("/tovarin.conf.json", c.conf);
    table.add("/capabilities/main.json", capability);
    table.add("/icons/tovarin-32.rgba", c.icon_bytes, c.claimed);
    auto ctx = build_app_context(table.rows, {});
    if (c.error_part == nullptr) {
      EXPECT_TRUE(ctx.has_value()) << c.name << ": " << ctx.error();
    } else {
      ASSERT_FALSE(ctx.has_value()) << c.name;
      // Only a part of the message is compared, so its wording may change as long as it still
      // names the damaged piece.
      EXPECT_NE(ctx.error().find(c.error_part), std::string::npos) << c.name << ": " << ctx.error();
    }
  }
  // No configuration at all.
  auto none = build_app_context({}, {});
  // With an empty table the first thing missed is the main configuration, and the message names
  // it.
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "/tovarin.conf.json: not found");
}

}  // namespace
}  // namespace tovarin
