#include "journal/file_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace tovarin::journal_files {

namespace {

std::expected<void, std::string> remove_contents(int dir_fd);

// Removes the entry `name` of `dir_fd`: a folder with its contents, anything
// else (links included) by unlinking it.
std::expected<void, std::string> remove_entry(int dir_fd, const char* name) {
  if (::unlinkat(dir_fd, name, 0) == 0 || errno == ENOENT) return {};
  if (errno != EISDIR && errno != EPERM) return std::unexpected(errno_text(errno));
  UniqueFd child(::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (child.fd < 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(errno_text(errno));
  }
  if (auto r = remove_contents(child.fd); !r) return r;
  if (::unlinkat(dir_fd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) return std::unexpected(errno_text(errno));
  return {};
}

std::expected<void, std::string> remove_contents(int dir_fd) {
  const int listing_fd = ::dup(dir_fd);
  if (listing_fd < 0) return std::unexpected(errno_text(errno));
  DIR* dir = ::fdopendir(listing_fd);
  if (dir == nullptr) {
    const int err = errno;
    ::close(listing_fd);
    return std::unexpected(errno_text(err));
  }
  // Names first, removal after: removing while reading may skip entries.
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* d = ::readdir(dir)) {
    if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0) names.emplace_back(d->d_name);
    errno = 0;
  }
  const int read_err = errno;
  ::closedir(dir);
  if (read_err != 0) return std::unexpected(errno_text(read_err));
  for (const auto& name : names) {
    if (auto r = remove_entry(dir_fd, name.c_str()); !r) return r;
  }
  return {};
}

}  // namespace

UniqueFd::~UniqueFd() {
  if (fd >= 0) ::close(fd);
}

int UniqueFd::close_checked() {
  const int f = fd;
  fd = -1;
  return ::close(f) == 0 ? 0 : errno;
}

std::string errno_text(int err) {
  char buf[256];
  // GNU strerror_r answers a pointer that may or may not be `buf`.
  return std::string(::strerror_r(err, buf, sizeof buf));
}

bool is_dir(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::expected<void, std::string> make_dirs(const std::filesystem::path& path, unsigned mode) {
  if (is_dir(path)) return {};
  std::filesystem::path at;
  for (const auto& part : path) {
    at /= part;
    if (at == at.root_path()) continue;
    if (::mkdir(at.c_str(), static_cast<mode_t>(mode)) == 0) continue;
    const int err = errno;
    if (err == EEXIST && is_dir(at)) continue;
    return std::unexpected(errno_text(err == EEXIST ? ENOTDIR : err));
  }
  return {};
}

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    if (n == 0) return std::unexpected(std::string("failed to write whole buffer"));
    done += static_cast<size_t>(n);
  }
  return {};
}

std::expected<void, std::string> replace_file(const std::filesystem::path& dir, std::string_view name,
                                              std::string_view bytes) {
  const std::filesystem::path target = dir / std::string(name);
  const std::filesystem::path temp = dir / (std::string(name) + ".tmp");
  // A stale ".tmp" of an earlier crash (whatever it is) is replaced, never
  // written through.
  ::unlink(temp.c_str());
  UniqueFd file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (file.fd < 0) return std::unexpected(errno_text(errno));
  auto fail = [&](std::string text) -> std::expected<void, std::string> {
    if (file.fd >= 0) file.close_checked();
    ::unlink(temp.c_str());
    return std::unexpected(std::move(text));
  };
  if (auto w = write_all(file.fd, bytes); !w) return fail(w.error());
  // On disk before the rename, so that a crash of the system after the rename
  // cannot leave an empty file under the final name.
  if (::fsync(file.fd) != 0) return fail(errno_text(errno));
  if (const int err = file.close_checked(); err != 0) return fail(errno_text(err));
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno_text(errno));
  return {};
}

std::expected<void, std::string> remove_tree(const std::filesystem::path& path) {
  UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.fd < 0) {
    const int err = errno;
    if (err == ENOENT) return {};
    if (err != ELOOP && err != ENOTDIR) return std::unexpected(errno_text(err));
    // A link or a file at the path: remove it, never what a link points to.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(errno_text(errno));
    return {};
  }
  if (auto r = remove_contents(dir.fd); !r) return r;
  dir.close_checked();
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(errno_text(errno));
  return {};
}

}  // namespace tovarin::journal_files
