#include "platform/linux/gtk_drop_target.h"

#include <gtest/gtest.h>

namespace tovarin::platform::gtk {
namespace {

TEST(DroppedFiles, OnlyFileUrisOfThisComputerAreLocal) {
  const auto got = dropped_files(
      "# a comment line\r\n"
      "file:///home/u/My%20Notes.txt\r\n"
      "file://localhost/home/u/b.csv\r\n"
      "file://DeskOne/home/u/c.md\r\n"
      "file://other-host/etc/passwd.txt\r\n"
      "https://example.com/d.txt\r\n"
      "\r\n"
      "file:///home/u/last.pdf",
      "deskone");
  EXPECT_EQ(got.paths, (std::vector<std::string>{"/home/u/My Notes.txt", "/home/u/b.csv", "/home/u/c.md",
                                                 "/etc/passwd.txt", "/home/u/last.pdf"}));
  EXPECT_EQ(got.foreign, (std::vector<bool>{false, false, false, true, false}));
}

TEST(DroppedFiles, ListsWithoutFilesGiveNone) {
  for (const char* list : {"", "\n\n", "https://example.com/x.txt\n", "file:not-a-uri\n", "mailto:a@b.c"}) {
    EXPECT_TRUE(dropped_files(list, "deskone").paths.empty()) << list;
  }
}

}  // namespace
}  // namespace tovarin::platform::gtk
