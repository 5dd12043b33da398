/*
 * Finds the user's data and cache folders from an environment that callers can replace, and
 * creates private folders. Empty or relative values are passed over for the next source.
 */
#include "util/xdg_paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tovarin {

namespace {

std::string passwd_home_of_user() {
  struct passwd pw {};
  struct passwd* found = nullptr;
  char buf[4096];
  // A missing entry also returns 0, with `found` left null. The folder name lies in `buf`, so it
  // is copied into the returned string.
  if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &found) == 0 && found != nullptr && found->pw_dir != nullptr)
    return found->pw_dir;
  return {};
}

bool absolute(const char* path) { return path != nullptr && path[0] == '/'; }

}  // namespace

const XdgEnv& process_xdg_env() {
  // Only the lookup functions are kept; each call reads the environment afresh.
  static const XdgEnv env{[](const char* name) { return std::getenv(name); }, passwd_home_of_user};
  return env;
}

std::optional<std::filesystem::path> xdg_base_dir(XdgBase base, const XdgEnv& env) {
  const char* variable = base == XdgBase::data ? "XDG_DATA_HOME" : "XDG_CACHE_HOME";
  if (const char* set = env.getenv(variable); absolute(set)) return std::filesystem::path(set);
  std::filesystem::path home;
  if (const char* from_env = env.getenv("HOME"); absolute(from_env)) {
    home = from_env;
  } else if (const std::string from_passwd = env.passwd_home ? env.passwd_home() : std::string();
             absolute(from_passwd.c_str())) {
    home = from_passwd;
  } else {
    return std::nullopt;
  }
  return base == XdgBase::data ? home / ".local" / "share" : home / ".cache";
}

bool make_private_dirs(const std::string& path) {
  for (size_t at = 1; at <= path.size(); ++at) {
    // "/a/b" makes "/a", then "/a/b"; starting at 1 skips the root slash. A part that already
    // exists is accepted with its mode unchanged.
    if (at == path.size() || path[at] == '/') {
      const std::string part = path.substr(0, at);
      if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
  }
  return true;
}

}  // namespace tovarin
