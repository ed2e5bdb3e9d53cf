/*
 * Checks which data folder is chosen for a system name, a home folder and a set of environment
 * variables, all passed in as arguments so that each system's rule can be tested on any machine.
 */
#include "state/datadir.h"

#include <gtest/gtest.h>

#include <map>

#include "support/matchers.h"

namespace zorvent::state {
namespace {

TEST(DataDir, PerSystemAndEnvironment) {
  struct Case {
    const char* os;
    const char* home;
    std::map<std::string, std::string> env;
    const char* want;
  } cases[] = {
      {"darwin", "/Users/kim", {}, "/Users/kim/Library/Application Support/Zorvent"},
      {"darwin",
       "/Users/kim/",
       {{"XDG_DATA_HOME", "/x"}},
       "/Users/kim/Library/Application Support/Zorvent"},
      {"windows", "/home/kim", {}, "/home/kim/AppData/Local/Zorvent/Updater"},
      {"windows", "/home/kim", {{"LOCALAPPDATA", "/lad"}}, "/lad/Zorvent/Updater"},
      {"windows", "/home/kim", {{"LOCALAPPDATA", ""}}, "/home/kim/AppData/Local/Zorvent/Updater"},
      {"linux", "/home/kim", {}, "/home/kim/.local/share/zorvent/updater"},
      {"linux", "/home/kim", {{"XDG_DATA_HOME", "/data//x/"}}, "/data/x/zorvent/updater"},
      {"linux", "/home/kim", {{"XDG_DATA_HOME", ""}}, "/home/kim/.local/share/zorvent/updater"},
      {"linux", "", {}, ".local/share/zorvent/updater"},
      {"freebsd", "/home/kim/../kim", {}, "/home/kim/.local/share/zorvent/updater"},
  };
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    // An unset variable and an empty one both read as an empty string, so both must fall back to
    // the folder under home.
    auto env = [&c](std::string_view name) {
      auto it = c.env.find(std::string(name));
      return it == c.env.end() ? std::string() : it->second;
    };
    // Results come out normalised: "/data//x/" yields "/data/x/zorvent/updater", and
    // "/home/kim/../kim" loses its detour. An empty home gives a relative path.
    EXPECT_EQ(DataDir(c.os, c.home, env), c.want) << c.os << " " << c.home;
  }
}

}  // namespace
}  // namespace zorvent::state
