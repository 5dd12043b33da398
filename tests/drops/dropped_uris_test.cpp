/*
 * Checks how dropped_files turns the text of a dropped URI list into two parallel lists, the paths
 * and their foreign flags. One table drives the first test twice over: each URI goes in alone,
 * then all of them go in as one list. The second test feeds texts that hold no URI.
 */
#include "platform/linux/gtk_drop_target.h"

#include <gtest/gtest.h>

namespace tovarin::platform::gtk {
namespace {

// One entry per URI: this computer's files by path, everything else marked
// foreign (never read) and named as the page will show it.
TEST(DroppedFiles, EveryUriGivesOneEntryAndOnlyLocalFilesAreRead) {
  // The host is compared without regard to case: DeskOne matches the "deskone" passed below, so
  // c.md is local. other-host does not match, so its path is still shown but flagged foreign.
  const struct {
    const char* uri;
    const char* entry;
    bool foreign;
  } cases[] = {
      {"file:///home/u/My%20Notes.txt", "/home/u/My Notes.txt", false},
      {"file://localhost/home/u/b.csv", "/home/u/b.csv", false},
      {"file://DeskOne/home/u/c.md", "/home/u/c.md", false},
      {"file://other-host/etc/passwd.txt", "/etc/passwd.txt", true},
      {"smb://server/share/Q3%20plan.pdf", "smb://server/share/Q3 plan.pdf", true},
      {"sftp://me@host/home/u/notes.txt", "sftp://me@host/home/u/notes.txt", true},
      {"https://example.com/d.txt?x=%41", "https://example.com/d.txt?x=A", true},
      {"mailto:a@b.c", "mailto:a@b.c", true},
      // Escapes no local path can hold: refused, and kept as written.
      {"file:///home/u/evil%00.txt", "file:///home/u/evil%00.txt", true},
      {"file:///home/u/a%2Fb.txt", "file:///home/u/a%2Fb.txt", true},
      {"file:///home/u/a%2fb.txt", "file:///home/u/a%2fb.txt", true},
      {"file:///home/u/bad%zz.txt", "file:///home/u/bad%zz.txt", true},
      {"file:///home/u/end%4", "file:///home/u/end%4", true},
      {"file:not-a-uri", "file:not-a-uri", true},
  };
  // The comment and the blank line must add no entry, or the later paths would no longer line up
  // with the expected ones.
  std::string list = "# a comment line\r\n\r\n";
  std::vector<std::string> entries;
  std::vector<bool> foreign;
  for (const auto& c : cases) {
    list += std::string(c.uri) + "\r\n";
    entries.push_back(c.entry);
    foreign.push_back(c.foreign);
    const auto one = dropped_files(c.uri, "deskone");
    EXPECT_EQ(one.paths, std::vector<std::string>{c.entry}) << c.uri;
    EXPECT_EQ(one.foreign, std::vector<bool>{c.foreign}) << c.uri;
  }
  // Leading spaces and a missing final line break must not cost the last URI its entry.
  const auto all = dropped_files(list + "  file:///home/u/last.pdf", "deskone");
  entries.push_back("/home/u/last.pdf");
  foreign.push_back(false);
  EXPECT_EQ(all.paths, entries);
  EXPECT_EQ(all.foreign, foreign);
}

TEST(DroppedFiles, ListsWithoutUrisGiveNone) {
  for (const char* list : {"", "\n\n", "# only a comment\r\n", " \t\r\n"}) {
    EXPECT_TRUE(dropped_files(list, "deskone").paths.empty()) << list;
  }
}

}  // namespace
}  // namespace tovarin::platform::gtk
