// Reading the files of a meeting folder. A meeting folder may hold anything by
// the time it is read (a folder copied in from elsewhere, a link, a FIFO, a
// device node, a sparse file of many gigabytes), so every reader of the
// journal goes through here.
//
// What is guaranteed:
// - No symbolic link is followed from the meeting folder down: the meeting
//   folder itself, its "pending" folder and the file are each opened without
//   following a link (the folders above the meeting folder are trusted).
// - Opening never blocks (a FIFO is opened non-blocking) and only a regular
//   file is ever read.
// - At most `cap` bytes are held: a larger file is refused before any read
//   when its size says so, and as soon as the read passes the cap otherwise.
// - A refusal is an error with the file's name in it; nothing is removed.
// What is not: the content is not checked here, and a file replaced while it
// is read may be read as either version.
// Takes no lock; callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "journal/file_ops.h"

namespace tovarin::journal_files {

// meta.json and owner are a few hundred bytes at most.
inline constexpr size_t kSmallFileCap = 8 * 1024;
// Far above a day of two-source meeting lines (about 60 MB).
inline constexpr size_t kSegmentsFileCap = size_t{128} << 20;
// A segment lasts seconds (256 KB for 8 s); this is over eight minutes.
inline constexpr size_t kPendingAudioCap = size_t{16} << 20;

struct ReadFailure {
  bool missing = false;  // nothing at that name
  std::string text;      // the system's text, or what was refused
};

// Opens `folder` (and `sub` below it when not empty) as a directory, following
// no link at either step.
[[nodiscard]] std::expected<UniqueFd, ReadFailure> open_meeting_dir(const std::filesystem::path& folder,
                                                                    std::string_view sub = {});

// Reads the regular file `name` of `folder` (or of its folder `sub`).
[[nodiscard]] std::expected<std::string, ReadFailure> read_meeting_file(const std::filesystem::path& folder,
                                                                        std::string_view sub, std::string_view name,
                                                                        size_t cap);

// The size of the regular file `name` in {folder}/{sub}, opened as the reader
// opens it; anything else is refused the same way.
[[nodiscard]] std::expected<uint64_t, ReadFailure> meeting_file_size(const std::filesystem::path& folder,
                                                                     std::string_view sub, std::string_view name);

}  // namespace tovarin::journal_files
