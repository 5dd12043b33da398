// The XDG base folders of the user, resolved by one rule everywhere: the
// variable when it holds an absolute path (relative values are invalid by the
// XDG rules and ignored), else the default under the home folder. The home
// folder is $HOME when absolute, else the user's entry in the password
// database, so a program started without HOME (a service manager, a cron job)
// still finds the same folders as the user's session.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tovarin {

enum class XdgBase { data, cache };

struct XdgEnv {
  std::function<const char*(const char*)> getenv;
  // The home folder of the password database; empty when there is none.
  std::function<std::string()> passwd_home;
};

// The process's own environment and password entry.
const XdgEnv& process_xdg_env();

// The base folder, or nullopt when neither the variable nor a home folder is
// known. Nothing is created.
std::optional<std::filesystem::path> xdg_base_dir(XdgBase base, const XdgEnv& env = process_xdg_env());

// Creates every missing folder of `path` with mode 0700, for the program's
// own folders under the base folders. False when one cannot be made.
bool make_private_dirs(const std::string& path);

}  // namespace tovarin
