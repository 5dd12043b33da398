/*
 * Runs the journal's folder and file operations on real temporary folders and checks what is left
 * on disk. Opening an entry only validates the id and pairs a folder path with a lock;
 * create_meeting_journal then makes the folders, and the meta, owner and audio writers refuse to
 * work without them. Most tests follow that order and then look at raw bytes or go through the
 * matching reader. Links placed in and around the folders check that writing and deleting stay
 * inside the meeting. The remaining tests cover id checking, lock sharing, the location of the
 * data folder and the listing of meetings.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

#include <gtest/gtest.h>

#include "journal/fixtures.h"
#include "journal/journal.h"
#include "tovarin_settings.h"

namespace tovarin {
namespace {

using testing::kJournalMeetingId;
using testing::LogCapture;
using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;


// Blanks at both ends go first, then the 36 characters must be hexadecimal digits with dashes in
// their fixed places. The result names a folder below the root, so text such as "../" must be
// refused here, before it becomes part of a path.
TEST(MeetingId, AcceptsTrimmedUuidsAndLowersThem) {
  const struct {
    const char* text;
    const char* normalised;  // nullptr: refused
  } cases[] = {
      {" 3F2504E0-4F89-11D3-9A0C-0305E82C3301 ", kJournalMeetingId},
      {"\t3f2504e0-4f89-11d3-9a0c-0305e82c3301\n", kJournalMeetingId},
      {"\u00a03F2504E0-4F89-11D3-9a0c-0305E82C3301\u2003", kJournalMeetingId},  // Unicode blanks trim too
      {"3F2504E04F8911D39A0C0305E82C3301", nullptr},              // no dashes
      {"3F2504E-04F89-11D3-9A0C-0305E82C3301", nullptr},          // a dash moved by one
      {"3F2504E0-4F89-11D3-9A0C-0305E82C330", nullptr},           // 35
      {"3F2504E0-4F89-11D3-9A0C-0305E82C33011", nullptr},         // 37
      {"3g2504e0-4f89-11d3-9a0c-0305e82c3301", nullptr},
      {"3f2504e0-4f89-11d3-9a0c-0305e82c330g", nullptr},
      {"3f2504e0-4f89-11d3-9a0c-0305e82c33\u00e9", nullptr},      // 36 bytes, not ASCII
      {"../../../../../../../../etc/passwd/xx", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    const auto got = validate_meeting_id(c.text);
    if (c.normalised == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.text;
    } else {
      EXPECT_EQ(got.value_or("<refused>"), c.normalised) << c.text;
    }
  }
  TempDir dir;
  EXPECT_EQ(open_meeting_entry(dir.path(), "nope").error(), "invalid_meeting_id");
  // An id in capitals with a leading blank leads to the lower-case folder, so one meeting cannot
  // end up in two folders through its spelling.
  EXPECT_EQ(open_meeting_entry(dir.path(), " 3F2504E0-4F89-11D3-9A0C-0305E82C3301")->folder, dir.path() / kJournalMeetingId);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));  // opening creates nothing
}

// A registry of its own keeps the sizes below independent of meetings opened by other tests. It
// does not keep a lock alive: the entries handed out own it, and the registry only remembers where
// it was.
TEST(MeetingRegistry, SharesOneLockPerFolderAndPurgesDeadOnes) {
  MeetingRegistry registry;
  TempDir dir;
  auto first = open_meeting_entry(registry, dir.path(), kJournalMeetingId);
  auto again = open_meeting_entry(registry, dir.path(), "3F2504E0-4F89-11D3-9A0C-0305E82C3301");
  ASSERT_TRUE(first && again);
  // Both spellings name one folder, so they must get the same lock object; with two locks, two
  // holders could write the folder at the same time.
  EXPECT_EQ(first->lock, again->lock);

  auto other = open_meeting_entry(registry, dir.path(), "00000000-0000-0000-0000-000000000001");
  EXPECT_NE(other->lock, first->lock);
  EXPECT_EQ(registry.size(), 2u);

  // The first lock has two holders, and it dies only when both have let go.
  first->lock.reset();
  again->lock.reset();
  other->lock.reset();
  EXPECT_EQ(registry.size(), 2u);  // dead entries stay until an open needs a new lock
  auto fresh = open_meeting_entry(registry, dir.path(), "00000000-0000-0000-0000-000000000002");
  // This open needed a new lock, so both dead entries were purged before its own was added: 2 - 2
  // + 1 = 1.
  EXPECT_EQ(registry.size(), 1u);
  auto reopened = open_meeting_entry(registry, dir.path(), kJournalMeetingId);
  // The old entry of this meeting was purged, so opening it again adds a new one beside the fresh
  // one.
  EXPECT_EQ(registry.size(), 2u);
  EXPECT_NE(reopened->lock, fresh->lock);
}

// The text and the milliseconds name the same moment, so an expected end can be worked out from
// either. Status, audio flag and end keep their defaults, which the next test sees written as
// "recording", false and null.
Meta recording_meta() {
  Meta meta;
  meta.meeting_id = kJournalMeetingId;
  meta.started_at = "2024-05-01T09:30:00Z";
  meta.started_at_ms = 1714555800000;
  return meta;
}

TEST(MetaJson, WritesExactPrettyBytes) {
  TempDir dir;
  auto entry = open_meeting_entry(dir.path(), kJournalMeetingId);
  ASSERT_TRUE(create_meeting_journal(*entry, recording_meta()));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / kJournalMeetingId / "pending"));
  // The bytes are compared whole, which fixes the key order, the indent of two spaces, null for an
  // end not yet known and the lack of a final newline.
  EXPECT_EQ(read_bytes(dir.path() / kJournalMeetingId / "meta.json"),
            "{\n"
            "  \"meeting_id\": \"3f2504e0-4f89-11d3-9a0c-0305e82c3301\",\n"
            "  \"started_at\": \"2024-05-01T09:30:00Z\",\n"
            "  \"ended_at\": null,\n"
            "  \"status\": \"recording\",\n"
            "  \"had_system_audio\": false,\n"
            "  \"started_at_ms\": 1714555800000,\n"
            "  \"ended_at_ms\": null\n"
            "}");

  // The last value lies 62'500 ms after the start, so the end is expected as 09:31:02, with the
  // half second cut off.
  SessionStamp session{kJournalMeetingId, "2024-05-01T09:30:00Z", 1714555800000, true, 1714555862500};
  MeetingJournal journal(*entry);
  mark_meeting_stopped(journal, session);
  // Nothing is taken from the stop call itself; reading the file again is what shows that the
  // stopped state reached the disk.
  const auto back = read_meeting_meta(dir.path() / kJournalMeetingId);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, build_stopped_meta(session, 1714555862500));
  EXPECT_EQ(back->ended_at, "2024-05-01T09:31:02Z");
  EXPECT_EQ(back->status, MeetingStatus::Stopped);
  EXPECT_TRUE(back->had_system_audio);
  // A finished replacement must leave no temporary file behind.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / kJournalMeetingId / "meta.json.tmp"));

  // The start text is carried as it is and not checked as a time, so it can hold an accent and
  // quotes to try the escaping.
  Meta unicode = recording_meta();
  unicode.started_at = "caf\u00e9 \"q\"";
  EXPECT_EQ(parse_meta_json(meta_json_text(unicode)).value(), unicode);
  EXPECT_NE(meta_json_text(unicode).find("caf\u00e9 \\\"q\\\""), std::string::npos);  // UTF-8 as is, quotes escaped
}

// Only meeting_id, started_at and status are required; the rest fall back to defaults. Null is
// accepted for the two end fields and refused for had_system_audio and started_at_ms. Unknown keys
// are ignored, but a repeated key, an unknown status, a negative or fractional time, or text after
// the object refuses the whole file.
TEST(MetaJson, ReadsStrictly) {
  const std::string minimal = R"({"meeting_id":"m","started_at":"s","status":"stopped"})";
  const auto read = parse_meta_json(minimal);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->ended_at, std::nullopt);
  EXPECT_FALSE(read->had_system_audio);
  EXPECT_EQ(read->started_at_ms, 0u);
  EXPECT_EQ(read->ended_at_ms, std::nullopt);

  const struct {
    const char* text;
    bool ok;
  } cases[] = {
      {R"( {"status":"recording","started_at":"s","meeting_id":"m","extra":[1,{"x":2}]} )", true},
      {R"({"meeting_id":"m","started_at":"s","status":"recording","ended_at":null,"ended_at_ms":null})", true},
      {R"({"meeting_id":"m","started_at":"s","status":"paused"})", false},
      {R"({"meeting_id":"m","started_at":"s"})", false},
      {R"({"meeting_id":"m","started_at":"s","status":"stopped","status":"stopped"})", false},
      {R"({"meeting_id":"m","started_at":"s","status":"stopped","had_system_audio":null})", false},
      {R"({"meeting_id":"m","started_at":"s","status":"stopped","started_at_ms":null})", false},
      {R"({"meeting_id":"m","started_at":"s","status":"stopped","started_at_ms":-1})", false},
      {R"({"meeting_id":"m","started_at":"s","status":"stopped","started_at_ms":1.5})", false},
      {R"({"meeting_id":"m","started_at":"s","status":"stopped","ended_at":5})", false},
      {R"({"meeting_id":"m","started_at":"s","status":"stopped"} x)", false},
      {R"({"meeting_id":"m","started_at":"s","status":"stopped"})" "\n", true},
      {R"(["meeting_id"])", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_meta_json(c.text).has_value(), c.ok) << c.text;

  TempDir dir;
  std::filesystem::create_directory(dir.path() / kJournalMeetingId);
  // The prefix tells the two failures apart: "journal: " when the file cannot be read, "journal
  // meta: " when it was read but its contents are refused.
  EXPECT_TRUE(read_meeting_meta(dir.path() / kJournalMeetingId).error().starts_with("journal: "));
  write_bytes(dir.path() / kJournalMeetingId / "meta.json", R"({"meeting_id":"m","started_at":"s","status":"done"})");
  EXPECT_TRUE(read_meeting_meta(dir.path() / kJournalMeetingId).error().starts_with("journal meta: "));
}

// The entry is opened but its journal is not created, so every write finds its folder missing.
// Writers must not make the folder themselves, or a late write could bring a deleted meeting back
// as a partial folder.
TEST(MeetingFiles, FolderGoneErrorsCreateNothing) {
  TempDir dir;
  auto entry = open_meeting_entry(dir.path(), kJournalMeetingId);
  EXPECT_EQ(write_meeting_meta(*entry, recording_meta()).error(), "journal: meeting folder is gone");
  EXPECT_EQ(write_meeting_owner(*entry, "user_1").error(), "journal: meeting folder is gone");
  EXPECT_EQ(write_pending_audio(*entry, 1, SegmentSource::Mic, "RIFF").error(), "journal: pending folder is gone");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

  // A stale ".tmp" of a crash, even a link to somewhere else, is replaced and
  // never written through.
  ASSERT_TRUE(create_meeting_journal(*entry, recording_meta()));
  write_bytes(dir.path() / "elsewhere", "keep");
  // The link sits at the temporary name the owner write uses. Opening that name for writing
  // without removing it first would empty "elsewhere" through the link.
  std::filesystem::create_symlink(dir.path() / "elsewhere", dir.path() / kJournalMeetingId / "owner.tmp");
  ASSERT_TRUE(write_meeting_owner(*entry, "user_1"));
  EXPECT_EQ(read_bytes(dir.path() / "elsewhere"), "keep");
  EXPECT_EQ(read_bytes(dir.path() / kJournalMeetingId / "owner"), "user_1");
  // symlink_status looks at the name itself, so a link left behind is noticed even if its target
  // is gone.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir.path() / kJournalMeetingId / "owner.tmp")));
}

// The writer stores any bytes and the reader does the checking. After trimming, an id has 1 to 128
// letters, digits, dashes or underscores. Anything else reads as no owner, the same answer as for
// a missing file, and not as an error.
TEST(MeetingOwner, ReadsOnlyValidAccountIds) {
  // One character over the longest id that is accepted; the case with 128 shows the other side of
  // the limit.
  const std::string long_id(129, 'a');
  const struct {
    std::string bytes;
    std::optional<std::string> owner;
  } cases[] = {
      {"user_42\n", "user_42"},
      {"  A-b_9  ", "A-b_9"},
      {std::string(128, 'z'), std::string(128, 'z')},
      {long_id, std::nullopt},
      {"two words", std::nullopt},
      {"me@example.com", std::nullopt},
      {" \n\t ", std::nullopt},
      {"", std::nullopt},
      {"user\xff", std::nullopt},
  };
  TempDir dir;
  auto entry = open_meeting_entry(dir.path(), kJournalMeetingId);
  ASSERT_TRUE(create_meeting_journal(*entry, recording_meta()));
  EXPECT_EQ(read_meeting_owner(entry->folder).value(), std::nullopt);  // no file
  for (const auto& c : cases) {
    // Each write replaces the previous owner completely, so one folder can serve all cases.
    ASSERT_TRUE(write_meeting_owner(*entry, c.bytes));
    EXPECT_EQ(read_bytes(entry->folder / "owner"), c.bytes);  // written exactly as given
    EXPECT_EQ(read_meeting_owner(entry->folder).value(), c.owner) << c.bytes;
  }
}

TEST(DeleteMeeting, RemovesTheFolderButNeverFollowsLinks) {
  TempDir dir;
  auto entry = open_meeting_entry(dir.path(), kJournalMeetingId);
  EXPECT_TRUE(delete_meeting_journal(*entry));  // nothing there: success

  const auto outside = dir.path() / "outside";
  std::filesystem::create_directory(outside);
  write_bytes(outside / "precious", "x");

  ASSERT_TRUE(create_meeting_journal(*entry, recording_meta()));
  ASSERT_TRUE(write_pending_audio(*entry, 1, SegmentSource::You, "RIFF"));
  // The links sit at two depths, a folder link inside pending and a file link at the top. A
  // removal that descended through the first would take "precious" with it.
  std::filesystem::create_directory_symlink(outside, entry->folder / "pending" / "link");
  std::filesystem::create_symlink(outside / "precious", entry->folder / "file-link");
  ASSERT_TRUE(delete_meeting_journal(*entry));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(entry->folder)));
  EXPECT_EQ(read_bytes(outside / "precious"), "x");

  // The meeting path itself a link: only the link goes.
  std::filesystem::create_directory_symlink(outside, entry->folder);
  // The same call must also cope when the entry's path is not a real folder. Listing its contents
  // here would list those of "outside".
  ASSERT_TRUE(delete_meeting_journal(*entry));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(entry->folder)));
  EXPECT_EQ(read_bytes(outside / "precious"), "x");
}

// A path is free only if nothing has that name, whatever its type, which is stricter than asking
// whether a meeting can be read there.
TEST(MeetingPath, AnythingAtThePathCountsAsTaken) {
  TempDir dir;
  auto entry = open_meeting_entry(dir.path(), kJournalMeetingId);
  EXPECT_FALSE(meeting_path_taken(*entry));
  std::filesystem::create_symlink(dir.path() / "nowhere", entry->folder);  // dangling
  // A check that follows links would find no target and report the path as free.
  EXPECT_TRUE(meeting_path_taken(*entry));
  std::filesystem::remove(entry->folder);
  write_bytes(entry->folder, "");
  EXPECT_TRUE(meeting_path_taken(*entry));
}

TEST(MeetingsFolder, CreatesThePrivateDataFolderUnderXdgDataHome) {
  TempDir dir;
  const char* old = std::getenv("XDG_DATA_HOME");
  // The value is copied because setenv may invalidate the pointer that getenv returned.
  const std::string saved = old ? old : "";
  ::setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
  // Under this mask a folder made with default permissions would be 0755, so the 0700 found below
  // has to come from the code under test.
  const mode_t old_mask = ::umask(022);
  auto root = meetings_root_dir();
  ::umask(old_mask);
  if (old) {
    ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
  // A failed ASSERT leaves the test at once, so the mask and the variable are restored before it;
  // both belong to the whole process and would affect later tests.
  ASSERT_TRUE(root) << root.error();
  const auto app = dir.path() / "data" / settings::kAppIdentifier;
  EXPECT_EQ(*root, app / "meetings");
  struct stat st {};
  ASSERT_EQ(::stat(app.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(std::filesystem::is_directory(*root));

  write_bytes(dir.path() / "file", "");
  // A plain file stands where the data folder would have to be, so no folder can be made below it
  // and the error names the step that failed.
  EXPECT_TRUE(meetings_root_dir(dir.path() / "file").error().starts_with("app data folder: "));
}

TEST(MeetingsFolder, ListsOnlyLowerCaseIdFoldersWithMeta) {
  TempDir dir;
  const auto& root = dir.path();
  const std::string upper = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";
  // All four folders get a meta.json, so only the name can tell them apart. Its "{}" lacks the
  // required keys and would not parse, which shows that listing asks only whether the file is
  // there.
  for (const std::string& name : {std::string(kJournalMeetingId), upper, std::string("00000000-0000-0000-0000-00000000000a"),
                                 std::string("not-a-meeting")}) {
    std::filesystem::create_directory(root / name);
    write_bytes(root / name / "meta.json", "{}");
  }
  std::filesystem::create_directory(root / "00000000-0000-0000-0000-00000000000b");  // no meta.json
  // The capture must exist before the walk begins, since the skipped folder is reported during it.
  LogCapture log;
  std::filesystem::directory_iterator it(root);
  std::set<std::string> ids;
  while (auto id = next_meeting_dir(it)) ids.insert(*id);
  // Each call moves the iterator past unsuitable folders to the next id and answers nothing at the
  // end. Directory order is unspecified, so the ids are compared as a set.
  EXPECT_EQ(ids, (std::set<std::string>{kJournalMeetingId, "00000000-0000-0000-0000-00000000000a"}));
  // Only the upper-case folder is reported: its name is a valid id, but opening that id would lead
  // to the lower-case path. The folder without meta.json and the one that is no id at all are
  // passed over in silence.
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0], "skipping meeting " + upper + ": folder name is not a lower-case meeting id");
}

}  // namespace
}  // namespace tovarin
