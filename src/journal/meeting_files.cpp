/*
 * Reads files of a meeting folder through a chain of descriptors: the folder is opened, then its
 * subfolder relative to that, then the file relative to the last one. The type and size checks use
 * the opened descriptor, so they describe the very file that is read. Failures from each step come
 * back as a ReadFailure, whose missing flag lets a caller treat an absent file as normal.
 */
#include "journal/meeting_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tovarin::journal_files {

namespace {

ReadFailure open_failure(int err, std::string_view name) {
  // O_NOFOLLOW answers ELOOP for a link at the last step.
  if (err == ELOOP) return {false, std::string(name) + " is a symbolic link"};
  // Only ENOENT sets the missing flag; a permission error, for instance, stays a real failure.
  return {err == ENOENT, errno_text(err)};
}

ReadFailure too_large(std::string_view name, size_t cap) {
  return {false, std::string(name) + " is larger than " + std::to_string(cap) + " bytes"};
}

// A folder opened with O_DIRECTORY | O_NOFOLLOW that is a link fails with
// ENOTDIR, like a file would; the error names the link for what it is.
int dir_open_error(int dir_fd, const char* name) {
  // Saved first, because the fstatat below may overwrite errno.
  const int err = errno;
  struct stat st {};
  if (err == ENOTDIR && ::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) return ELOOP;
  return err;
}

// Fills `st` for the caller as well, which spares a second look at the size. The folder descriptor
// closes on return; the file descriptor stays valid without it.
std::expected<UniqueFd, ReadFailure> open_regular(const std::filesystem::path& folder, std::string_view sub,
                                                  std::string_view name, struct stat& st) {
  auto dir = open_meeting_dir(folder, sub);
  if (!dir) return std::unexpected(dir.error());
  const std::string name_text(name);
  UniqueFd file(::openat(dir->fd, name_text.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.fd < 0) return std::unexpected(open_failure(errno, name));
  if (::fstat(file.fd, &st) != 0) return std::unexpected(ReadFailure{false, errno_text(errno)});
  if (!S_ISREG(st.st_mode)) return std::unexpected(ReadFailure{false, name_text + " is not a regular file"});
  return file;
}

}  // namespace

std::expected<UniqueFd, ReadFailure> open_meeting_dir(const std::filesystem::path& folder, std::string_view sub) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  UniqueFd dir(::open(folder.c_str(), kFlags));
  if (dir.fd < 0) {
    const int err = dir_open_error(AT_FDCWD, folder.c_str());
    return std::unexpected(open_failure(err, folder.filename().string()));
  }
  if (sub.empty()) return dir;
  const std::string sub_text(sub);
  // Resolved from the open descriptor, so renaming or replacing the outer folder in between cannot
  // lead the lookup elsewhere.
  UniqueFd inner(::openat(dir.fd, sub_text.c_str(), kFlags));
  if (inner.fd < 0) return std::unexpected(open_failure(dir_open_error(dir.fd, sub_text.c_str()), sub));
  return inner;
}

std::expected<std::string, ReadFailure> read_meeting_file(const std::filesystem::path& folder, std::string_view sub,
                                                          std::string_view name, size_t cap) {
  struct stat st {};
  auto file = open_regular(folder, sub, name, st);
  if (!file) return std::unexpected(file.error());
  if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > cap) return std::unexpected(too_large(name, cap));
  std::string out;
  out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(file->fd, buf, sizeof buf);
    if (n < 0) {
      // A signal interrupted the read before any byte arrived, so it is simply tried again.
      if (errno == EINTR) continue;
      return std::unexpected(ReadFailure{false, errno_text(errno)});
    }
    // The loop ends at end of file, not at the size taken earlier, so a file that shrank gives a
    // shorter result without an error.
    if (n == 0) break;
    // The file may have grown since its size was taken.
    if (static_cast<size_t>(n) > cap - out.size()) return std::unexpected(too_large(name, cap));
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::expected<uint64_t, ReadFailure> meeting_file_size(const std::filesystem::path& folder, std::string_view sub,
                                                       std::string_view name) {
  struct stat st {};
  auto file = open_regular(folder, sub, name, st);
  if (!file) return std::unexpected(file.error());
  return static_cast<uint64_t>(st.st_size);
}

}  // namespace tovarin::journal_files
