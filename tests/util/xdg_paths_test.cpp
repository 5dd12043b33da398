/*
 * Checks the order in which a base directory is chosen: the XDG variable, then HOME, then the
 * password entry, with relative paths passed over at each step and no result when none is left.
 * Variables and password entry are faked, so the real environment plays no part.
 */
#include "util/xdg_paths.h"

#include <gtest/gtest.h>

#include <map>

namespace tovarin {
namespace {

XdgEnv env(std::map<std::string, std::string> vars, std::string passwd = "") {
  return XdgEnv{[vars = std::move(vars)](const char* name) -> const char* {
                  // Static so that the returned pointer outlives the call. The next successful
                  // lookup on the same thread overwrites it, so a caller must copy the value
                  // first.
                  static thread_local std::string value;
                  const auto it = vars.find(name);
                  if (it == vars.end()) return nullptr;
                  value = it->second;
                  return value.c_str();
                },
                [passwd] { return passwd; }};
}

TEST(XdgPaths, VariableThenHomeThenPasswordEntry) {
  struct Case {
    std::map<std::string, std::string> vars;
    std::string passwd;
    XdgBase base;
    std::optional<std::filesystem::path> want;
  };
  // The first row sets all three sources to different paths, so its result shows which one wins.
  const Case cases[] = {
      {{{"XDG_DATA_HOME", "/x/data"}, {"HOME", "/home/u"}}, "/home/p", XdgBase::data, "/x/data"},
      {{{"XDG_CACHE_HOME", "/x/cache"}, {"HOME", "/home/u"}}, "", XdgBase::cache, "/x/cache"},
      {{{"XDG_DATA_HOME", "relative"}, {"HOME", "/home/u"}}, "", XdgBase::data, "/home/u/.local/share"},
      {{{"HOME", "/home/u"}}, "", XdgBase::cache, "/home/u/.cache"},
      // A relative or missing HOME falls back to the password database.
      {{{"HOME", "relative"}}, "/home/p", XdgBase::data, "/home/p/.local/share"},
      {{}, "/home/p", XdgBase::cache, "/home/p/.cache"},
      {{}, "", XdgBase::data, std::nullopt},
      {{{"HOME", ""}}, "not/absolute", XdgBase::data, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(xdg_base_dir(c.base, env(c.vars, c.passwd)), c.want);
}

}  // namespace
}  // namespace tovarin
