// Meeting folders whose files are not what the journal wrote: links, FIFOs,
// folders and files far too large. Every reader refuses them at once, with an
// error naming the file, and nothing is deleted.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "journal/fixtures.h"
#include "journal/journal.h"
#include "journal/meeting_files.h"

namespace tovarin {
namespace {

using testing::kJournalMeetingId;
using testing::read_bytes;
using testing::TempDir;
using testing::write_bytes;
namespace fs = std::filesystem;


Meta minimal_meta() {
  Meta meta;
  meta.meeting_id = kJournalMeetingId;
  meta.started_at = "2024-01-01T00:00:00Z";
  return meta;
}

// The reader's error, or "" when it read the file.
using Reader = std::function<std::string(const fs::path& folder)>;

std::string meta_error(const fs::path& folder) {
  auto r = read_meeting_meta(folder);
  return r ? "" : r.error();
}
std::string owner_error(const fs::path& folder) {
  auto r = read_meeting_owner(folder);
  return r ? "" : r.error();
}
std::string segments_error(const fs::path& folder) {
  auto r = read_segment_records(folder);
  return r ? "" : r.error();
}
std::string audio_error(const fs::path& folder) {
  auto r = read_pending_audio(folder, 7, SegmentSource::You);
  return r ? "" : r.error();
}

// Runs the read; a read still blocked on the FIFO after 5 s is let go by
// opening the FIFO's writing end, and answers what it read.
std::string read_without_hanging(const Reader& read, const fs::path& folder, const fs::path& fifo) {
  auto done = std::async(std::launch::async, read, folder);
  if (done.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    ADD_FAILURE() << "the read blocked on a FIFO";
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  return done.get();
}

TEST(HostileMeetingFiles, EveryReaderRefusesLinksFifosAndOversizedFiles) {
  const struct {
    const char* file;  // below the meeting folder
    Reader read;
    std::string good;  // what the journal would have written
    size_t cap;
  } readers[] = {
      {"meta.json", meta_error, meta_json_text(minimal_meta()), journal_files::kSmallFileCap},
      {"owner", owner_error, "user_1", journal_files::kSmallFileCap},
      {"segments.jsonl", segments_error,
       R"({"seq":1,"source":"mic","start_ms":0,"end_ms":5,"status":"ok","text":"hi"})" "\n",
       journal_files::kSegmentsFileCap},
      {"pending/7-you.wav", audio_error, "RIFF", journal_files::kPendingAudioCap},
  };
  enum class Kind { LinkToAFile, Fifo, Folder, OverTheCap };
  const struct {
    Kind kind;
    std::string error_end;
  } kinds[] = {
      {Kind::LinkToAFile, " is a symbolic link"},
      {Kind::Fifo, " is not a regular file"},
      {Kind::Folder, " is not a regular file"},
      {Kind::OverTheCap, " bytes"},
  };
  for (const auto& r : readers) {
    for (const auto& k : kinds) {
      TempDir dir;
      auto entry = open_meeting_entry(dir.path(), kJournalMeetingId);
      ASSERT_TRUE(create_meeting_journal(*entry, minimal_meta()));
      const fs::path path = entry->folder / r.file;
      fs::remove(path);
      const fs::path outside = dir.path() / "outside";
      write_bytes(outside, r.good);
      switch (k.kind) {
        case Kind::LinkToAFile: fs::create_symlink(outside, path); break;
        case Kind::Fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); break;
        case Kind::Folder: fs::create_directory(path); break;
        case Kind::OverTheCap:  // sparse: costs no disk
          write_bytes(path, r.good);
          fs::resize_file(path, r.cap + 1);
          break;
      }
      const std::string error = read_without_hanging(r.read, entry->folder, path);
      const std::string name = fs::path(r.file).filename().string();
      EXPECT_TRUE(error.find(name) != std::string::npos && error.ends_with(k.error_end))
          << r.file << " (kind " << static_cast<int>(k.kind) << "): " << error;
      EXPECT_TRUE(fs::exists(fs::symlink_status(path)));
      EXPECT_EQ(read_bytes(outside), r.good);
    }
  }
}

TEST(HostileMeetingFiles, LinkedFoldersAreNotEntered) {
  TempDir dir;
  auto entry = open_meeting_entry(dir.path(), kJournalMeetingId);
  ASSERT_TRUE(create_meeting_journal(*entry, minimal_meta()));
  ASSERT_TRUE(write_pending_audio(*entry, 7, SegmentSource::You, "RIFF"));
  // pending as a link to a folder of audio elsewhere: nothing there is listed,
  // read or removed.
  const fs::path elsewhere = dir.path() / "elsewhere";
  fs::rename(entry->folder / "pending", elsewhere);
  fs::create_directory_symlink(elsewhere, entry->folder / "pending");
  EXPECT_TRUE(list_pending_segments(entry->folder).empty());
  EXPECT_EQ(audio_error(entry->folder), "pending is a symbolic link");
  remove_pending_audio(entry->folder, 7, SegmentSource::You);
  EXPECT_EQ(read_bytes(elsewhere / "7-you.wav"), "RIFF");

  // The meeting folder itself a link.
  const fs::path moved = dir.path() / "moved";
  fs::rename(entry->folder, moved);
  fs::create_directory_symlink(moved, entry->folder);
  EXPECT_EQ(meta_error(entry->folder), std::string("journal: ") + kJournalMeetingId + " is a symbolic link");
}

TEST(HostileMeetingFiles, AMissingFileIsNotARefusal) {
  TempDir dir;
  auto entry = open_meeting_entry(dir.path(), kJournalMeetingId);
  ASSERT_TRUE(create_meeting_journal(*entry, minimal_meta()));
  EXPECT_EQ(read_meeting_owner(entry->folder).value(), std::nullopt);
  EXPECT_TRUE(read_segment_records(entry->folder).value().empty());
  EXPECT_EQ(audio_error(entry->folder), "No such file or directory");
  fs::remove(entry->folder / "meta.json");
  EXPECT_EQ(meta_error(entry->folder), "journal: No such file or directory");
}

}  // namespace
}  // namespace tovarin
