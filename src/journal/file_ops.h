// File primitives of the journal. Every error is the system's own text
// (strerror), without a context prefix: callers add "journal: ".
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tovarin::journal_files {

std::string errno_text(int err);

// A descriptor closed on scope exit.
struct UniqueFd {
  int fd = -1;
  explicit UniqueFd(int f) : fd(f) {}
  UniqueFd(UniqueFd&& other) noexcept : fd(other.fd) { other.fd = -1; }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd& operator=(UniqueFd&&) = delete;
  ~UniqueFd();
  // Closes now and reports the close's own failure (delayed write errors).
  int close_checked();
};

// stat (links followed) says directory.
bool is_dir(const std::filesystem::path& path);

// Creates `path` and its missing parents, each new folder with `mode` (the
// process's file-creation mask applies). An existing non-folder is an error.
[[nodiscard]] std::expected<void, std::string> make_dirs(const std::filesystem::path& path, unsigned mode);

// Writes `bytes` to {dir}/{name}.tmp (a stale one is removed first), flushes
// it to disk and renames it over {dir}/{name}. On failure the ".tmp" file is
// removed again and the old file is untouched.
[[nodiscard]] std::expected<void, std::string> replace_file(const std::filesystem::path& dir, std::string_view name,
                                                            std::string_view bytes);

// Writes the whole buffer, retrying interrupted and partial writes; a write
// that accepts nothing is "failed to write whole buffer".
[[nodiscard]] std::expected<void, std::string> write_all(int fd, std::string_view bytes);

// Removes `path` and everything under it without following any symbolic link:
// a link (at the top or inside) is removed itself. Nothing there is success.
[[nodiscard]] std::expected<void, std::string> remove_tree(const std::filesystem::path& path);

}  // namespace tovarin::journal_files
