/*
 * Checks how an extension's folders are found through the preferences files of installed browsers.
 * Roots names the data folders to search on a system, Find goes through the profiles below them,
 * and extPath reads one preferences file and lets parsePath take the extension's path from it.
 * Relative paths, missing folders and plain files are left out, a folder met several times is kept
 * once, and the result is sorted by folder. The system name, environment, sleep and file
 * operations are passed in, so the rules of several systems can be tested on one.
 */
#include "discover/discover.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "support/matchers.h"
#include "support/tempdir.h"

namespace zorvent::discover {
namespace {

using namespace internal;

using testing::TempDir;
using testing::WriteFile;

// Chrome extension ids have this form: 32 letters from a to p.
const std::string kID = "abcdefghijklmnopabcdefghijklmnop";

// Discovery here never waits: a second read follows at once.
const Sleep kNoWait = [](std::chrono::nanoseconds) {};

// The path is put into the JSON unescaped, so it must hold no quotes or backslashes. The second
// extension is there to show that only the wanted id is picked.
std::string prefsFor(const std::string& path) {
  return R"({"extensions":{"settings":{")" + kID + R"(":{"path":")" + path +
         R"(","state":1},"other":{"path":"/x"}}},"profile":{"name":"p"}})";
}

// A variable that is not in the map reads as empty, just like one set to an empty value. The map
// moves into the returned function, which can therefore outlive this call.
Getenv envOf(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) {
    auto it = vars.find(std::string(name));
    return it == vars.end() ? std::string() : it->second;
  };
}

TEST(Roots, PerSystem) {
  // XDG_CONFIG_HOME is set here to show that it has no effect on macOS.
  auto mac = Roots("darwin", "/Users/kim", envOf({{"XDG_CONFIG_HOME", "/x"}}));
  ASSERT_EQ(mac.size(), 10u);
  EXPECT_EQ(mac[0].Browser, "Chrome");
  EXPECT_EQ(mac[0].Dir, "/Users/kim/Library/Application Support/Google/Chrome");
  EXPECT_EQ(mac[3].Dir, "/Users/kim/Library/Application Support/Google/Chrome Canary");
  EXPECT_EQ(mac[8].Browser, "Arc");
  EXPECT_EQ(mac[8].Dir, "/Users/kim/Library/Application Support/Arc/User Data");

  // Without LOCALAPPDATA the folder is built from the home folder.
  auto win = Roots("windows", "C:\\Users\\kim", envOf({}));
  ASSERT_EQ(win.size(), 9u);
  EXPECT_EQ(win[0].Dir, "C:\\Users\\kim\\AppData\\Local\\Google\\Chrome\\User Data");
  EXPECT_EQ(win[3].Dir, "C:\\Users\\kim\\AppData\\Local\\Google\\Chrome SxS\\User Data");
  EXPECT_EQ(win[7].Dir, "C:\\Users\\kim\\AppData\\Local\\Naver\\Naver Whale\\User Data");
  // Trailing separators of both kinds are cut before joining: D:\Local\/ becomes D:\Local.
  auto winEnv = Roots("windows", "C:\\Users\\kim", envOf({{"LOCALAPPDATA", "D:\\Local\\/"}}));
  EXPECT_EQ(winEnv[0].Dir, "D:\\Local\\Google\\Chrome\\User Data");

  // An unknown or empty system name gets the Linux folders, and an empty XDG_CONFIG_HOME counts as
  // not set.
  for (const char* os : {"linux", "freebsd", ""}) {
    auto lin = Roots(os, "/home/kim", envOf({{"XDG_CONFIG_HOME", ""}}));
    ASSERT_EQ(lin.size(), 8u);
    EXPECT_EQ(lin[0].Dir, "/home/kim/.config/google-chrome");
    EXPECT_EQ(lin[2].Dir, "/home/kim/.config/google-chrome-unstable");
    EXPECT_EQ(lin[7].Browser, "Vivaldi");
  }
  auto xdg = Roots("linux", "/home/kim", envOf({{"XDG_CONFIG_HOME", "/cfg/"}}));
  EXPECT_EQ(xdg[5].Dir, "/cfg/BraveSoftware/Brave-Browser");
}

TEST(IsAbs, PerSystem) {
  // The named system decides, not the one the test runs on. On Windows "c:ext" is relative to the
  // current folder of drive c and "/x/ext" names no drive, so neither is absolute.
  struct Case {
    const char* os;
    const char* p;
    bool want;
  } cases[] = {
      {"windows", "c:/x/ext", true},
      {"windows", "C:\\x", true},
      {"windows", "\\\\server\\share\\ext", true},
      {"windows", "c:ext", false},
      {"windows", "/x/ext", false},
      {"windows", "", false},
      {"windows", "xy\\z", false},
      {"linux", "/x", true},
      {"linux", "x/y", false},
      {"darwin", "/Users/k", true},
      {"linux", "c:/x", false},
      {"linux", "", false},
  };
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    EXPECT_EQ(isAbs(c.os, c.p), c.want) << c.os << " " << c.p;
  }
}

TEST(ParsePath, Table) {
  // The parsed field tells text worth reading again from text that merely lacks the path. An
  // object or null counts as parsed even when a value inside has the wrong type; an array, cut-off
  // text or trailing characters do not. The case of "settings" and "path" is ignored, while
  // "extensions" and the id must match exactly.
  struct Case {
    std::string content;
    std::string path;
    bool parsed;
  } cases[] = {
      {prefsFor("/a/ext"), "/a/ext", true},
      {"null", "", true},
      {"{}", "", true},
      {R"({"extensions":5})", "", true},
      {R"({"extensions":{"Settings":{")" + kID + R"(":{"PATH":"/b"}}}})", "/b", true},
      {R"({"Extensions":{"settings":{")" + kID + R"(":{"path":"/b"}}}})", "", true},
      {R"({"extensions":{"settings":{")" + kID + R"(":{"path":5}}}})", "", true},
      {R"({"extensions":{"settings":{")" + kID + R"(":{}}}})", "", true},
      {R"({"extensions":{"settings":[]}})", "", true},
      {R"({"extensions":{"settings":{"ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP":{"path":"/b"}}}})", "",
       true},
      {"[1]", "", false},
      {"{\"extensions\":", "", false},
      {"", "", false},
      {prefsFor("/a") + "x", "", false},
  };
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    auto got = parsePath(c.content, kID);
    EXPECT_EQ(got.path, c.path) << c.content;
    EXPECT_EQ(got.parsed, c.parsed) << c.content;
  }
}

TEST(Find, FakeHomeWithSeveralBrowsers) {
  TempDir home;
  const std::string cfg = home / ".config";
  const std::string a = home / "ext/a", b = home / "ext/b", c = home / "ext/c";
  for (const auto& d : {a, b, c}) std::filesystem::create_directories(d);
  WriteFile(home / "ext/file", "not a folder");
  // Chrome: one profile naming a twice, one naming b and c.
  WriteFile(cfg + "/google-chrome/Default/Secure Preferences", prefsFor(a));
  // The trailing slash must not make this a second folder.
  WriteFile(cfg + "/google-chrome/Default/Preferences", prefsFor(a + "/"));
  // The two files of one profile disagree, and both paths are kept: one file does not hide the
  // other.
  WriteFile(cfg + "/google-chrome/Profile 1/Secure Preferences", prefsFor(c));
  WriteFile(cfg + "/google-chrome/Profile 1/Preferences", prefsFor(b));
  // Brave: a relative path, a file, a missing folder.
  WriteFile(cfg + "/BraveSoftware/Brave-Browser/Default/Secure Preferences", prefsFor("ext/a"));
  WriteFile(cfg + "/BraveSoftware/Brave-Browser/Default/Preferences", prefsFor(home / "ext/file"));
  WriteFile(cfg + "/BraveSoftware/Brave-Browser/Other/Preferences", prefsFor(home / "ext/gone"));
  // Vivaldi: the same folder as Chrome's, written differently.
  WriteFile(cfg + "/vivaldi/Default/Preferences", prefsFor(home / "ext/./b/../a"));
  // A file where a profile folder would be, and garbage preferences.
  WriteFile(cfg + "/vivaldi/Local State", prefsFor(c));
  WriteFile(cfg + "/chromium/Default/Preferences", "\x00\xff garbage");
  // A folder in the file's place makes the read itself fail, which brings no second read and so no
  // wait.
  std::filesystem::create_directories(cfg + "/chromium/Default/Secure Preferences");

  int waits = 0;
  auto found = Find(
      Roots("linux", home.path(), envOf({})), kID, "linux",
      [&waits](std::chrono::nanoseconds d) {
        EXPECT_EQ(d, kRetryWait);
        ++waits;
      },
      file::OS());
  // Folder a is named by Chrome twice and by Vivaldi once. Chrome's root comes first, so its entry
  // is the one that stays.
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].Dir, a);
  EXPECT_EQ(found[0].Browser, "Chrome");
  EXPECT_EQ(found[0].Profile, "Default");
  EXPECT_EQ(found[1].Dir, b);
  EXPECT_EQ(found[1].Profile, "Profile 1");
  EXPECT_EQ(found[2].Dir, c);
  EXPECT_EQ(found[2].Profile, "Profile 1");
  EXPECT_EQ(waits, 1) << "only the garbage file is read twice";

  // The home folder does not exist here, so the three folders can only be reached through
  // XDG_CONFIG_HOME.
  auto viaXdg = Find(Roots("linux", "/nonexistent", envOf({{"XDG_CONFIG_HOME", cfg}})), kID,
                     "linux", kNoWait, file::OS());
  EXPECT_EQ(viaXdg.size(), 3u);
}

TEST(Find, SortedByFolderNotBrowser) {
  TempDir home;
  std::filesystem::create_directories(home / "a/ext");
  std::filesystem::create_directories(home / "b/ext");
  WriteFile(home / "chrome/Default/Preferences", prefsFor(home / "b/ext"));
  WriteFile(home / "vivaldi/Default/Preferences", prefsFor(home / "a/ext"));
  // Chrome is searched first, yet a/ext sorts before b/ext, so Vivaldi's entry leads.
  auto found = Find({{"Chrome", home / "chrome"}, {"Vivaldi", home / "vivaldi"}}, kID, "linux",
                    kNoWait, file::OS());
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].Browser, "Vivaldi");
  EXPECT_EQ(found[1].Browser, "Chrome");
}

TEST(Find, CaseFoldingFollowsTheSystemName) {
  TempDir home;
  std::filesystem::create_directories(home / "Ext");
  std::filesystem::create_directories(home / "ext");
  WriteFile(home / "chrome/A/Preferences", prefsFor(home / "Ext"));
  WriteFile(home / "chrome/B/Preferences", prefsFor(home / "ext"));
  const std::vector<Root> roots{{"Chrome", home / "chrome"}};
  // Ignoring case, Ext and ext are one folder on macOS. On Linux they stay two, so the same roots
  // give one result here and two below.
  auto mac = Find(roots, kID, "darwin", kNoWait, file::OS());
  ASSERT_EQ(mac.size(), 1u);
  EXPECT_EQ(mac[0].Profile, "A") << "the first one met survives";
  EXPECT_EQ(Find(roots, kID, "windows", kNoWait, file::OS()).size(), 0u)
      << "a path that is not a drive path";
  EXPECT_EQ(Find(roots, kID, "linux", kNoWait, file::OS()).size(), 2u);
}

// File operations that show one folder as missing and count what is asked.
class HidingFS : public file::SystemOps {
 public:
  explicit HidingFS(std::string hidden) : hidden_(std::move(hidden)) {}
  Result<std::string> ReadFile(const std::string& p) override {
    // Counted before the call, so requests that fail are included in the total.
    ++asked;
    return SystemOps::ReadFile(p);
  }
  Result<file::Info> Stat(const std::string& p, file::Links links) override {
    ++asked;
    // The comparison is by exact text, so the hidden path must be spelled the way Find asks for
    // it.
    if (p == hidden_) {
      return Error::Os("stat", p, std::make_error_code(std::errc::no_such_file_or_directory));
    }
    return SystemOps::Stat(p, links);
  }
  Result<std::vector<std::string>> List(const std::string& p) override {
    ++asked;
    return SystemOps::List(p);
  }
  int asked = 0;

 private:
  std::string hidden_;
};

TEST(Find, LooksThroughTheFileOperationsItIsGiven) {
  TempDir home;
  std::filesystem::create_directories(home / "a/ext");
  std::filesystem::create_directories(home / "b/ext");
  WriteFile(home / "chrome/Default/Preferences", prefsFor(home / "a/ext"));
  WriteFile(home / "chrome/Other/Preferences", prefsFor(home / "b/ext"));
  HidingFS ops(home / "a/ext");
  auto found = Find({{"Chrome", home / "chrome"}}, kID, "linux", kNoWait, ops);
  ASSERT_EQ(found.size(), 1u) << "the folder the operations hide is not found";
  EXPECT_EQ(found[0].Dir, home / "b/ext");
  // The root's listing, two profile folders, four preferences files (two of
  // them missing), two extension folders, and whether the hidden one is a
  // link (one that leads nowhere is kept, to be refused).
  EXPECT_EQ(ops.asked, 10);
}

TEST(ExtPath, SecondReadAfterAFailedParse) {
  TempDir dir;
  const std::string prefs = dir / "Preferences";
  WriteFile(prefs, "{ half written");
  int waits = 0;
  // The sleep between the two reads is used as a hook: it completes the file just as a browser in
  // the middle of writing would, so only the second read can give the path.
  EXPECT_EQ(extPath(
                prefs, kID,
                [&](std::chrono::nanoseconds) {
                  ++waits;
                  WriteFile(prefs, prefsFor("/now/complete"));
                },
                file::OS()),
            "/now/complete");
  EXPECT_EQ(waits, 1);

  WriteFile(prefs, "{ broken");
  const Sleep count = [&](std::chrono::nanoseconds) { ++waits; };
  // Still broken at the second read, the file gives an empty path. There is one wait and no third
  // read, which takes the shared counter from 1 to 2.
  EXPECT_EQ(extPath(prefs, kID, count, file::OS()), "");
  EXPECT_EQ(waits, 2);
  EXPECT_EQ(extPath(dir / "missing", kID, count, file::OS()), "");
  EXPECT_EQ(waits, 2) << "an unreadable file is not read again";
}

}  // namespace
}  // namespace zorvent::discover
