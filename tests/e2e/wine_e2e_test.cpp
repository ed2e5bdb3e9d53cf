// The Windows executable end to end, under Wine, in the private world of the
// other end-to-end tests (the release host names on 127.0.0.1:443, a CA the
// system trusts). Wine's own Windows user finds the extension through a
// Chrome profile under %LOCALAPPDATA%, and its data folder is there too.
// Started by tests/windows/run.sh, not by ctest:
//   ZORVENT_WINE_EXE=<updater .exe built with the test key> WINEPREFIX=<prefix> wine_e2e_test
// Wine runs as the unprivileged user "nobody", who owns the prefix, so that
// Windows' refusals (read-only files, files in use) happen as on a user's
// machine; as root, Wine lets every write through. Wine's server must start
// inside the namespaces (its sockets are its own), so the suite starts it,
// and stops it at the end.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "apply/digests.h"
#include "base/file.h"
#include "base/platform/fs.h"
#include "base/platform/process.h"
#include "base/text.h"
#include "consts/consts.h"
#include "e2e/namespace.h"
#include "release/files.h"
#include "release/make.h"
#include "state/status.h"
#include "support/release.h"
#include "support/tempdir.h"
#include "support/tree.h"
#include "support/zip.h"

namespace zorvent::e2e {
namespace {

using testing::ContentsWithoutStatus;
using testing::ExtensionFiles;
using testing::Files;
using testing::Plant;
using testing::ReleaseServer;
using testing::WriteFile;

const char* const kWine = "/usr/lib/wine/wine64";

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

// The command line that runs a program as "nobody", without any group of ours.
std::vector<std::string> asUser(std::vector<std::string> command) {
  std::vector<std::string> all{"--reuid=" + std::to_string(kNobody),
                               "--regid=" + std::to_string(kNobody), "--clear-groups"};
  all.insert(all.end(), command.begin(), command.end());
  return all;
}

void wineServer(const std::string& what) {
  (void)process::Run("setpriv", asUser({"sh", "-c", what}));
}

// A real X display (Xvfb) inside the namespaces, so that Wine draws every
// window it would show on a desktop, and the display's windows can be listed.
// Xvfb takes a display number that no other display holds (-displayfd), so
// that runs of this suite side by side never see each other's windows.
std::string kDisplay;
pid_t xvfb = -1;

void startDisplay() {
  if (::access("/usr/bin/Xvfb", X_OK) != 0) return;
  int fds[2];
  if (::pipe(fds) != 0) return;
  xvfb = ::fork();
  if (xvfb == 0) {
    ::close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    ::execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24",
            "-nolisten", "tcp", "-ac", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string number;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(fds[0]);
  if (number.empty()) return;
  kDisplay = ":" + number;
  for (int i = 0; i < 100; ++i) {
    if (!process::Run("xwininfo", {"-root", "-display", kDisplay}).err) {
      ::setenv("DISPLAY", kDisplay.c_str(), 1);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void stopDisplay() {
  if (xvfb <= 0) return;
  ::kill(xvfb, SIGTERM);
  int status = 0;
  ::waitpid(xvfb, &status, 0);
  xvfb = -1;
  ::unsetenv("DISPLAY");
}

// The display's windows, one line each as xwininfo names them (identifier,
// title, class, size), without the root's own lines.
std::set<std::string> windows() {
  process::Output o = process::Run("xwininfo", {"-root", "-tree", "-display", kDisplay},
                                   process::Streams::StdoutOnly);
  std::set<std::string> lines;
  for (const auto& l : text::Split(o.combined, '\n')) {
    const auto t = text::TrimSpace(l);
    if (t.rfind("0x", 0) == 0) lines.insert(std::string(t));
  }
  return lines;
}

class Wine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (Unavailable() || env("ZORVENT_WINE_EXE").empty()) return;
    startDisplay();
    // Wine's services outlive the command that starts them and keep its
    // output open: they get none.
    wineServer(
        "wineserver -k 2>/dev/null; wineserver -p </dev/null >/dev/null 2>&1; "
        "wine wineboot </dev/null >/dev/null 2>&1; "
        // Korean in the dialogs' font, as a Korean Windows links it.
        "wine reg add 'HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontLink\\"
        "SystemLink' /v Tahoma /t REG_MULTI_SZ /d NanumGothic.ttf,NanumGothic /f "
        "</dev/null >/dev/null 2>&1");
  }
  static void TearDownTestSuite() {
    wineServer("wineserver -k 2>/dev/null");
    stopDisplay();
  }

  void SetUp() override {
    if (Unavailable()) GTEST_SKIP() << *Unavailable();
    exe = env("ZORVENT_WINE_EXE");
    prefix = env("WINEPREFIX");
    ASSERT_FALSE(exe.empty() || prefix.empty()) << "ZORVENT_WINE_EXE and WINEPREFIX must be set";
    local = prefix + "/drive_c/users/nobody/AppData/Local";
    for (const std::string& d : {local + "/Zorvent", local + "/Google", prefix + "/drive_c/ext"}) {
      ASSERT_TRUE(file::RemoveAll(d).ok());
    }
    ::setenv("ZORVENT_UPDATER_LANG", "en", 1);
  }
  void TearDown() override { ::unsetenv("ZORVENT_UPDATER_LANG"); }

  void serve(const std::string& version) {
    release = std::make_unique<ReleaseServer>(PKI(), 443, ZORVENT_E2E_KEY);
    release->Publish(version, ExtensionFiles(version));
  }
  // An extension folder C:\ext\<name> of this version, in a Chrome profile.
  std::string profile(const std::string& name, const std::string& version) {
    Plant(prefix + "/drive_c/ext/" + name, ExtensionFiles(version));
    WriteFile(local + "/Google/Chrome/User Data/" + name + "/Preferences",
              R"({"extensions":{"settings":{")" + std::string(consts::ExtensionID()) +
                  R"(":{"path":"C:\\ext\\)" + name + R"("}}}})");
    return prefix + "/drive_c/ext/" + name;
  }

  struct Ran {
    int code = -1;
    std::string out;  // standard output, with the console's CR LF as LF
  };
  Ran run(const std::vector<std::string>& args, const std::string& lang = "en") {
    return runProgram(exe, args, lang);
  }
  // A Windows program (a path under Wine's drive C:, or the exe itself), run
  // as the user.
  Ran runProgram(const std::string& program, const std::vector<std::string>& args,
                 const std::string& lang = "en") {
    if (lang.empty()) {
      ::unsetenv("ZORVENT_UPDATER_LANG");
    } else {
      ::setenv("ZORVENT_UPDATER_LANG", lang.c_str(), 1);
    }
    for (const std::string& d : {local, prefix + "/drive_c/ext"}) GiveAway(d);
    std::vector<std::string> all{kWine, program};
    all.insert(all.end(), args.begin(), args.end());
    process::Output o = process::Run("setpriv", asUser(all), process::Streams::StdoutOnly,
                                     std::chrono::seconds(120));
    Ran r;
    r.out = text::ReplaceAll(o.combined, "\r\n", "\n");
    r.code = 0;
    if (o.err) {
      const std::string& t = o.err->text();
      r.code = t.rfind("exit status ", 0) == 0 ? std::atoi(t.c_str() + 12) : -1;
    }
    return r;
  }
  std::string data() const { return local + "/Zorvent/Updater"; }
  static constexpr const char* kWinData = "C:\\users\\nobody\\AppData\\Local\\Zorvent\\Updater\\";

  // A program started by the windowed helper, as Explorer and Task
  // Scheduler start one; meanwhile, the windows the display shows beyond
  // those it showed before, listed every 50 ms or so.
  struct Watched {
    int code = -1;
    std::set<std::string> appeared;
    int looks = 0;
    bool stopped = false;  // still running at the watch limit
  };
  // With a watch limit, a run still going then is ended (every copy of the
  // updater and of the starter), as a run waiting its start-up delay is.
  Watched startedLikeWindows(const std::vector<std::string>& command,
                             std::optional<std::chrono::seconds> watch = std::nullopt) {
    for (const std::string& d : {local, prefix + "/drive_c/ext"}) GiveAway(d);
    const std::set<std::string> before = windows();
    std::vector<std::string> all{kWine, env("ZORVENT_WINE_HELPER"), "start"};
    all.insert(all.end(), command.begin(), command.end());
    Watched w;
    std::atomic<bool> over{false};
    std::thread started([&] {
      process::Output o = process::Run("setpriv", asUser(all), process::Streams::StdoutOnly,
                                       std::chrono::seconds(120));
      w.code = 0;
      if (o.err) {
        const std::string& t = o.err->text();
        w.code = t.rfind("exit status ", 0) == 0 ? std::atoi(t.c_str() + 12) : -1;
      }
      over = true;
    });
    const auto until = std::chrono::steady_clock::now() + watch.value_or(std::chrono::hours(1));
    while (!over && std::chrono::steady_clock::now() < until) {
      for (const auto& line : windows()) {
        if (!before.contains(line)) w.appeared.insert(line);
      }
      ++w.looks;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!over) {
      w.stopped = true;
      for (const char* name : {"ZorventUpdaterStart.exe", "ZorventUpdater.exe"}) {
        (void)process::Run("setpriv", asUser({kWine, "taskkill", "/f", "/im", name}));
      }
    }
    started.join();
    return w;
  }
  std::vector<std::string> log() const { return testing::LogEntries(data()); }

  // The updater opened as Explorer opens it on a double-click: no
  // arguments, started by a program without a console.
  struct Opened {
    std::thread t;
    int code = -1;
    void join() { t.join(); }
  };
  void openLikeExplorer(Opened& o, const std::string& lang) {
    ::setenv("ZORVENT_UPDATER_LANG", lang.c_str(), 1);
    for (const std::string& d : {local, prefix + "/drive_c/ext", shots()}) {
      ASSERT_TRUE(file::MkdirAll(d, 0755).ok());
      GiveAway(d);
    }
    const std::vector<std::string> all{kWine, env("ZORVENT_WINE_HELPER"), "start",
                                       "Z:" + text::ReplaceAll(exe, "/", "\\")};
    o.t = std::thread([&o, all] {
      process::Output out = process::Run("setpriv", asUser(all), process::Streams::StdoutOnly,
                                         std::chrono::seconds(240));
      o.code = 0;
      if (out.err) {
        const std::string& t = out.err->text();
        o.code = t.rfind("exit status ", 0) == 0 ? std::atoi(t.c_str() + 12) : -1;
      }
    });
  }
  std::string shots() const { return prefix + "/drive_c/shots"; }
  // The window of that title, as xwininfo names it ("0x..."), once it shows.
  std::string windowTitled(const std::string& title) {
    for (int i = 0; i < 600; ++i) {
      for (const auto& line : windows()) {
        if (line.find(" \"" + title + "\": (") != std::string::npos) {
          return line.substr(0, line.find(' '));
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "";
  }
  // A picture of the window for the README, when ZORVENT_WINE_SHOTS names a
  // folder.
  void shoot(const std::string& id, const std::string& name) {
    const std::string to = env("ZORVENT_WINE_SHOTS");
    if (to.empty() || id.empty()) return;
    (void)process::Run("timeout",
                       {"20", "import", "-display", kDisplay, "-window", id, to + "/" + name});
  }
  // Waits for the dialog of our title that holds the button and the needle,
  // takes its picture, presses the button; its texts, one a line.
  std::string press(const std::string& button, const std::string& needle,
                    const std::string& shot = "") {
    const std::string texts = shots() + "/texts", go = shots() + "/go";
    (void)file::RemoveFile(texts);
    (void)file::RemoveFile(go);
    std::string out;
    std::thread pressing([&] {
      process::Output o =
          process::Run("setpriv",
                       asUser({kWine, env("ZORVENT_WINE_HELPER"), "press", "Zorvent Updater",
                               button, needle, "C:\\shots\\texts", "C:\\shots\\go", "60000"}),
                       process::Streams::StdoutOnly, std::chrono::seconds(120));
      if (o.err) out = "press: " + o.err->text();
    });
    for (int i = 0; i < 1200 && !file::Exists(texts); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!shot.empty() && file::Exists(texts)) shoot(windowTitled("Zorvent Updater"), shot);
    WriteFile(go, "");
    pressing.join();
    if (!out.empty()) return out;
    auto t = file::Read(texts);
    return t.ok() ? text::ReplaceAll(*t, "\r\n", "\n") : "no texts";
  }

  std::string exe, prefix, local;
  std::unique_ptr<ReleaseServer> release;
};

TEST_F(Wine, PrintsItsVersion) {
  Ran r = run({"--version"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, std::string(consts::Version()) + "\n");
}

TEST_F(Wine, UpdatesInKoreanThenStatusThenRollbackInEnglish) {
  serve("2.0");
  const std::string ext = profile("Default", "1.0");
  Ran r = run({}, "ko");
  EXPECT_EQ(r.code, 0) << r.out;
  // Wine's schtasks answers every /Query with success, so the closing
  // question is the one for automatic updates that are on.
  EXPECT_EQ(r.out,
            "Zorvent 업데이트 확인 중…\n· C:\\ext\\Default: v1.0 → v2.0\n"
            "크롬 1곳을 v2.0 로 바꿨습니다. 확장이 20초 안에 다시 올라옵니다.\n"
            "자동 업데이트가 켜져 있습니다. 끌까요? (y/N) ");
  EXPECT_EQ(ContentsWithoutStatus(ext), ExtensionFiles("2.0"));
  auto s = state::ReadStatus(ext, file::OS());
  ASSERT_TRUE(s.found);
  EXPECT_EQ(s.status.LastResult, "updated");
  EXPECT_EQ(s.status.ExtVersion, "2.0");
  EXPECT_TRUE(file::Exists(data() + "/backup"));
  EXPECT_FALSE(file::Exists(data() + "/updater.lock"));
  EXPECT_EQ(log(), std::vector<std::string>{"manual code=0 latest=2.0 | C:\\ext\\Default: "
                                            "update 1.0→2.0"});

  Ran status = run({"--status"});
  EXPECT_EQ(status.code, 0) << status.out;
  EXPECT_NE(status.out.find("C:\\ext\\Default"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("2.0"), std::string::npos) << status.out;

  Ran back = run({"--rollback"});
  EXPECT_EQ(back.code, 0) << back.out;
  EXPECT_EQ(back.out,
            "Checking for Zorvent updates…\n· C:\\ext\\Default: restored (v1.0)\nRestored the "
            "previous backup in 1 Chrome profile(s). The extension reloads within 20 seconds.\n");
  EXPECT_EQ(ContentsWithoutStatus(ext), ExtensionFiles("1.0"));
  EXPECT_EQ(log().back(), "manual rollback code=0 restored=1");
}

// With no language asked for, a Windows user whose display language is
// Korean is spoken to in Korean (Wine takes it from the Unix locale); files
// the user made read-only are replaced, and put back by a rollback.
TEST_F(Wine, SpeaksTheDisplayLanguageAndReplacesReadOnlyFiles) {
  serve("2.0");
  const std::string ext = profile("Default", "1.0");
  const std::string was = env("LC_ALL");
  ::setenv("LC_ALL", "ko_KR.UTF-8", 1);
  ASSERT_EQ(::chmod((ext + "/background.js").c_str(), 0444), 0);
  Ran r = run({}, "");
  ::setenv("LC_ALL", was.c_str(), 1);
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out.rfind("Zorvent 업데이트 확인 중…\n· C:\\ext\\Default: v1.0 → v2.0\n", 0), 0u)
      << r.out;
  EXPECT_EQ(ContentsWithoutStatus(ext), ExtensionFiles("2.0"));

  ASSERT_EQ(::chmod((ext + "/background.js").c_str(), 0444), 0);
  Ran back = run({"--rollback"});
  EXPECT_EQ(back.code, 0) << back.out;
  EXPECT_EQ(ContentsWithoutStatus(ext), ExtensionFiles("1.0"));
}

// A signed manifest whose archive climbs out of the folder: refused, the
// folder as it was.
TEST_F(Wine, AHostileArchiveChangesNothing) {
  serve("2.0");
  const std::string ext = profile("Default", "1.0");
  const auto before = ContentsWithoutStatus(ext);
  std::vector<testing::ZipEntry> hostile;
  for (const auto& [rel, c] : ExtensionFiles("2.0")) {
    hostile.push_back(testing::File("zorvent-extension/" + rel, c));
  }
  hostile.push_back(testing::File("..\\evil.js", "x"));
  const std::string zip = testing::BuildZip(hostile);
  release->server.Serve("dl.zorvent.app", "/downloads/bad.zip", zip);
  const std::string latest =
      R"({"version":"2.0","file":"https://dl.zorvent.app/downloads/bad.zip",)"
      R"("sha256":")" +
      testing::Sha256Hex(zip) + R"(","size":)" + std::to_string(zip.size()) + "}";
  release->server.Serve("zorvent.app", "/downloads/latest.json", latest);
  release->server.Serve("zorvent.app", "/downloads/latest.json.sig",
                        release->signer.SignBase64(latest) + "\n");
  Ran r = run({});
  EXPECT_EQ(r.code, 2) << r.out;
  EXPECT_EQ(ContentsWithoutStatus(ext), before);
  EXPECT_FALSE(file::Exists(prefix + "/drive_c/ext/evil.js"));
  EXPECT_NE(log().back().find("zip 안 경로가 위험함"), std::string::npos) << log().back();
}

// A release published file by file: the Windows build fetches only what
// changed, over its own TLS, and leaves the archive's tree. The next update
// finds the record of the folder's files that the first one left: places
// spelled with "/", the files' ids, and the files the new backup shares with
// the one before.
TEST_F(Wine, UpdatesFileByFile) {
  auto filesOf = [](const std::string& version) {
    Files f = ExtensionFiles(version);
    for (int i = 0; i < 20; ++i) {
      f["lib/m" + std::to_string(i) + ".js"] = std::string(4000, char('a' + i));
    }
    return f;
  };
  serve("2.0");
  const std::string ext = profile("Default", "1.0");
  Plant(ext, filesOf("1.0"));
  // The folder's files changed long before the update came.
  for (const auto& e : std::filesystem::recursive_directory_iterator(ext)) {
    if (e.is_regular_file()) {
      std::filesystem::last_write_time(e.path(), e.last_write_time() - std::chrono::hours(1));
    }
  }
  testing::TempDir work;
  int objects = 0;
  std::string listURL;
  auto publish = [&](const std::string& version) {
    std::vector<testing::ZipEntry> entries;
    for (const auto& [rel, c] : filesOf(version)) {
      entries.push_back(testing::File("zorvent-extension/" + rel, c));
    }
    testing::WriteZip(work / ("r" + version + ".zip"), entries);
    auto list = release::PublishFiles(work / ("r" + version + ".zip"),
                                      "https://dl.zorvent.app/downloads/files",
                                      work / ("files" + version), work / ("scratch" + version));
    ASSERT_TRUE(list.ok()) << list.error().text();
    objects = 0;
    const auto names = file::List(work / ("files" + version));
    ASSERT_TRUE(names.ok());
    for (const auto& name : *names) {
      release->server.Serve("dl.zorvent.app", "/downloads/files/" + name,
                            testing::ReadFile(work / ("files" + version) + "/" + name));
      objects += name.rfind("list-", 0) != 0;
    }
    release->Publish(version, filesOf(version),
                     R"(,"fileList":{"url":")" + list->URL + R"(","sha256":")" + list->Sha256 +
                         R"(","size":)" + std::to_string(list->Size) + "}");
    listURL = list->URL;
  };
  publish("2.0");
  Ran r = run({});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(ContentsWithoutStatus(ext), filesOf("2.0"));
  EXPECT_EQ(release->Requests("/downloads/zorvent-2.0.zip"), 0u) << log().back();
  EXPECT_EQ(release->Requests(listURL.substr(std::string("https://dl.zorvent.app").size())), 1u);
  std::size_t fetched = 0;
  for (const auto& seen : release->server.Seen()) {
    fetched +=
        seen.path.starts_with("/downloads/files/") && seen.path.find("list-") == std::string::npos;
  }
  EXPECT_EQ(fetched, 4u) << "the four files that name the version, of " << objects << " objects";

  publish("3.0");
  Ran again = run({});
  EXPECT_EQ(again.code, 0) << again.out;
  EXPECT_EQ(ContentsWithoutStatus(ext), filesOf("3.0"));
  const auto records = file::List(data() + "/digests");
  ASSERT_TRUE(records.ok() && records->size() == 1) << "one record for the one folder";
  auto record = apply::DecodeDigests(testing::ReadFile(data() + "/digests/" + records->front()));
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->target, "C:\\ext\\Default");
  for (const auto* entries : {&record->files, &record->backup}) {
    ASSERT_TRUE(entries->count("lib/m7.js") != 0) << "unchanged since 1.0";
    for (const auto& [place, known] : *entries) {
      EXPECT_EQ(place.find('\\'), std::string::npos) << place;
      EXPECT_NE(known.identity.node, 0u) << place;
    }
  }
  EXPECT_EQ(record->files.at("lib/m7.js").sha256, record->backup.at("lib/m7.js").sha256);
  EXPECT_NE(record->files.at("lib/m7.js").identity, record->backup.at("lib/m7.js").identity)
      << "the backup shares nothing with the folder";
}

// Turning automatic updates on copies the updater into its data folder and
// hands Task Scheduler a UTF-16 task definition through schtasks.exe; Wine
// keeps the task in its system folder (it never runs one, and answers every
// /Query with success, so off is checked there too).
TEST_F(Wine, AutoOnRegistersTheTaskAndOffRemovesIt) {
  const std::string task = prefix + "/drive_c/windows/system32/tasks/Zorvent Updater";
  (void)file::RemoveFile(task);
  Ran on = run({"--auto", "on"});
  EXPECT_EQ(on.code, 0) << on.out;
  // Wine keeps what it read from our UTF-16 definition in its own UTF-8 form
  // (without the triggers and the command, which it does not keep).
  auto xml = file::Read(task);
  ASSERT_TRUE(xml.ok()) << on.out;
  EXPECT_NE(xml->find("<Author>Zorvent</Author>"), std::string::npos) << *xml;
  EXPECT_NE(xml->find("<URI>\\Zorvent Updater</URI>"), std::string::npos) << *xml;
  EXPECT_TRUE(file::Exists(data() + "/ZorventUpdater.exe"));
  Ran off = run({"--auto", "off"});
  EXPECT_EQ(off.code, 0) << off.out;
  EXPECT_FALSE(file::Exists(task));
}

// A task that an earlier version registered starts the installed copy itself
// (a console window every 6 hours), and no starter lies beside the copy.
// Registered so again (Wine 8 keeps no command of a task: its Task
// Scheduler's reading of actions is a stub, so the old form shows by the
// starter it lacks and by a description of its own), any run of the
// installed copy writes the starter and registers the task again, and the
// log says so; the next run finds nothing to do.
TEST_F(Wine, TheInstalledCopyRegistersAnOlderTaskAgainWithItsStarter) {
  const std::string task = prefix + "/drive_c/windows/system32/tasks/Zorvent Updater";
  (void)file::RemoveFile(task);
  Ran on = run({"--auto", "on"});
  ASSERT_EQ(on.code, 0) << on.out;
  const std::string copy = std::string(kWinData) + "ZorventUpdater.exe";
  const std::string starter = std::string(kWinData) + "ZorventUpdaterStart.exe";
  ASSERT_TRUE(file::RemoveFile(data() + "/ZorventUpdaterStart.exe").ok());
  const std::string old =
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
      "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n"
      "  <RegistrationInfo>\n    <Author>Zorvent</Author>\n"
      "    <Description>registered by an earlier version</Description>\n"
      "    <URI>\\Zorvent Updater</URI>\n  </RegistrationInfo>\n"
      "  <Actions Context=\"Author\">\n    <Exec>\n      <Command>\"" +
      copy +
      "\"</Command>\n      <Arguments>--background</Arguments>\n    </Exec>\n"
      "  </Actions>\n</Task>\n";
  std::string utf16 = "\xff\xfe";  // the definition is ASCII
  for (char ch : old) utf16 += std::string{ch, '\0'};
  const std::string xml = prefix + "/drive_c/old-task.xml";
  WriteFile(xml, utf16);
  process::Output made = process::Run("setpriv",
                                      asUser({kWine, "schtasks", "/Create", "/F", "/TN",
                                              "Zorvent Updater", "/XML", "C:\\old-task.xml"}),
                                      process::Streams::StdoutOnly, std::chrono::seconds(120));
  ASSERT_FALSE(made.err) << made.err->text() << made.combined;
  (void)file::RemoveFile(xml);
  auto before = file::Read(task);
  ASSERT_TRUE(before.ok());
  ASSERT_NE(before->find("registered by an earlier version"), std::string::npos) << *before;

  // Any run of the installed copy: a rollback that finds no folder.
  Ran r = runProgram(copy, {"--rollback"});
  EXPECT_EQ(r.code, 3) << r.out;
  EXPECT_TRUE(file::Exists(data() + "/ZorventUpdaterStart.exe"));
  auto after = file::Read(task);
  ASSERT_TRUE(after.ok());
  EXPECT_EQ(after->find("registered by an earlier version"), std::string::npos) << *after;
  EXPECT_NE(after->find("<Description>Zorvent extension updater</Description>"), std::string::npos)
      << *after;
  const std::string said = "예약 작업을 시작 프로그램으로 다시 등록함: " + starter;
  auto entries = log();
  EXPECT_EQ(std::count(entries.begin(), entries.end(), said), 1)
      << ::testing::PrintToString(entries);

  // The starter is there now: the next run registers nothing.
  Ran next = runProgram(copy, {"--rollback"});
  EXPECT_EQ(next.code, 3) << next.out;
  entries = log();
  EXPECT_EQ(std::count(entries.begin(), entries.end(), said), 1);
  Ran off = run({"--auto", "off"});
  EXPECT_EQ(off.code, 0) << off.out;
}

// The task starts the starter that an install writes beside the copy: a
// program of the windowed subsystem, which starts the copy with no console
// window. Started as Task Scheduler starts it (by a program without a
// console, with no flags), the background run shows no window from its start
// to its end, and updates. The copy started the same way by itself, as the
// task used to start it, shows a console window: the display is watched.
TEST_F(Wine, ABackgroundRunStartedLikeTheTaskShowsNoWindow) {
  ASSERT_FALSE(env("DISPLAY").empty()) << "Xvfb is needed (Debian's xvfb package)";
  ASSERT_FALSE(env("ZORVENT_WINE_HELPER").empty()) << "ZORVENT_WINE_HELPER must be set";
  serve("2.0");
  const std::string ext = profile("Default", "1.0");
  Ran on = run({"--auto", "on"});
  ASSERT_EQ(on.code, 0) << on.out;
  ASSERT_TRUE(file::Exists(data() + "/ZorventUpdaterStart.exe"));
  ASSERT_TRUE(file::Exists(data() + "/ZorventUpdater.exe"));

  Watched bare = startedLikeWindows({std::string(kWinData) + "ZorventUpdater.exe", "--background"});
  EXPECT_EQ(bare.code, 0);
  // conhost's window, titled with the program's path, 657x400.
  EXPECT_TRUE(std::any_of(bare.appeared.begin(), bare.appeared.end(),
                          [](const std::string& w) {
                            return w.find("ZorventUpdater.exe\": (\"conhost.exe\"") !=
                                   std::string::npos;
                          }))
      << "a console program started so gets a console window; " << bare.looks
      << " looks saw: " << ::testing::PrintToString(bare.appeared);
  EXPECT_EQ(ContentsWithoutStatus(ext), ExtensionFiles("2.0"));

  // As new again: no status file (a recent check would make it wait).
  ASSERT_TRUE(file::RemoveAll(ext).ok());
  (void)profile("Default", "1.0");
  Watched task =
      startedLikeWindows({std::string(kWinData) + "ZorventUpdaterStart.exe", "--background"});
  EXPECT_EQ(task.code, 0);
  EXPECT_GE(task.looks, 3);
  EXPECT_TRUE(task.appeared.empty()) << ::testing::PrintToString(task.appeared);
  EXPECT_EQ(ContentsWithoutStatus(ext), ExtensionFiles("2.0"));
  const auto entries = log();
  EXPECT_NE(std::find(entries.begin(), entries.end(),
                      "background code=0 latest=2.0 | C:\\ext\\Default: update 1.0→2.0"),
            entries.end());

  // The starter hands the updater's status on: a usage error is 1.
  Watched usage =
      startedLikeWindows({std::string(kWinData) + "ZorventUpdaterStart.exe", "--bogus"});
  EXPECT_EQ(usage.code, 1);
  EXPECT_TRUE(usage.appeared.empty()) << ::testing::PrintToString(usage.appeared);
}

// A run from cmd is the console program it always was: cmd waits for it, its
// output is on cmd's console, its exit status is cmd's.
TEST_F(Wine, FromCmdItIsTheConsoleProgram) {
  ASSERT_FALSE(env("DISPLAY").empty()) << "Xvfb is needed (Debian's xvfb package)";
  const std::string winExe = "Z:" + text::ReplaceAll(exe, "/", "\\");
  std::vector<std::string> all{kWine, "cmd", "/c", winExe, "--version"};
  process::Output o =
      process::Run("setpriv", asUser(all), process::Streams::StdoutOnly, std::chrono::seconds(120));
  EXPECT_FALSE(o.err) << o.err->text();
  EXPECT_EQ(text::ReplaceAll(o.combined, "\r\n", "\n"), std::string(consts::Version()) + "\n");
  std::vector<std::string> bad{kWine, "cmd", "/c", winExe, "--auto", "maybe"};
  process::Output b =
      process::Run("setpriv", asUser(bad), process::Streams::StdoutOnly, std::chrono::seconds(120));
  ASSERT_TRUE(b.err);
  EXPECT_EQ(b.err->text().rfind("exit status 1", 0), 0u) << b.err->text();

  // A person's cmd window (cmd started as Explorer starts it): the updater
  // shares its console, so it stays the console program; it shows no dialog
  // of its own, and cmd ends with its status (3: nothing to restore).
  Watched inCmd =
      startedLikeWindows({"C:\\windows\\system32\\cmd.exe", "/c", winExe, "--rollback"});
  EXPECT_EQ(inCmd.code, 3);
  EXPECT_TRUE(std::any_of(inCmd.appeared.begin(), inCmd.appeared.end(),
                          [](const std::string& w) {
                            return w.find("(\"conhost.exe\"") != std::string::npos &&
                                   w.find(" 1x1+") == std::string::npos;
                          }))
      << "cmd's console window: " << ::testing::PrintToString(inCmd.appeared);
  EXPECT_TRUE(std::none_of(inCmd.appeared.begin(), inCmd.appeared.end(), [](const std::string& w) {
    return w.find("\"Zorvent Updater\"") != std::string::npos;
  })) << ::testing::PrintToString(inCmd.appeared);
}

// Opened from Explorer with no folder to find, in English and in Korean:
// the console window made for it goes, the system's folder chooser asks,
// the chosen folder is updated and a dialog says so, with the
// automatic-update button where the console asks; its answer means what the
// console's means (here: switch them off).
TEST_F(Wine, OpenedFromExplorerAsksForTheFolderAndUpdatesIt) {
  ASSERT_FALSE(env("DISPLAY").empty()) << "Xvfb is needed (Debian's xvfb package)";
  struct Case {
    std::string lang, chooser, turnOff, needle, done, close, off;
  };
  // Wine's schtasks answers every /Query with success: automatic updates
  // are on, so the button offers to turn them off.
  const Case cases[] = {
      {"en", "Choose the Zorvent extension folder.", "Turn off automatic updates",
       "Updated Zorvent",
       "Zorvent Updater\n"
       "Updated Zorvent in 1 Chrome profile(s) to v2.0. The extension reloads within 20 "
       "seconds.\n"
       "· C:\\ext\\Picked: v1.0 → v2.0\n"
       "Turn off automatic updates\nClose\n",
       "Close", "Automatic updates are off."},
      {"ko", "Zorvent 확장 폴더를 골라 주세요.", "자동 업데이트 끄기", "크롬 1곳을",
       "Zorvent Updater\n"
       "크롬 1곳을 v2.0 로 바꿨습니다. 확장이 20초 안에 다시 올라옵니다.\n"
       "· C:\\ext\\Picked: v1.0 → v2.0\n"
       "자동 업데이트 끄기\n닫기\n",
       "닫기", "자동 업데이트를 껐습니다."},
  };
  serve("2.0");
  const std::string ext = prefix + "/drive_c/ext/Picked";
  const std::string task = prefix + "/drive_c/windows/system32/tasks/Zorvent Updater";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang);
    ASSERT_TRUE(file::RemoveAll(local + "/Zorvent").ok());
    ASSERT_TRUE(file::RemoveAll(ext).ok());
    Plant(ext, ExtensionFiles("1.0"));
    ASSERT_EQ(run({"--auto", "on"}).code, 0);
    ASSERT_TRUE(file::Exists(task));
    Opened o;
    openLikeExplorer(o, c.lang);
    const std::string chooser = windowTitled(c.chooser);
    EXPECT_FALSE(chooser.empty());
    std::this_thread::sleep_for(std::chrono::seconds(1));  // its folders listed
    shoot(chooser, "windows-chooser-" + c.lang + ".png");
    // The console window Windows made for the double-click is gone.
    for (const auto& w : windows()) {
      EXPECT_TRUE(w.find("(\"conhost.exe\"") == std::string::npos ||
                  w.find(" 1x1+") != std::string::npos)
          << w;
    }
    process::Output chose = process::Run("setpriv",
                                         asUser({kWine, env("ZORVENT_WINE_HELPER"), "choose",
                                                 c.chooser, "C:\\ext\\Picked", "60000"}),
                                         process::Streams::StdoutOnly, std::chrono::seconds(120));
    EXPECT_FALSE(chose.err) << chose.err->text();
    EXPECT_EQ(press(c.turnOff, c.needle, "windows-updated-" + c.lang + ".png"), c.done);
    EXPECT_EQ(press(c.close, c.off), "Zorvent Updater\n" + c.off + "\n" + c.close + "\n");
    o.join();
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(ContentsWithoutStatus(ext), ExtensionFiles("2.0"));
    const auto entries = log();
    EXPECT_NE(std::find(entries.begin(), entries.end(),
                        "manual code=0 latest=2.0 | C:\\ext\\Picked: update 1.0→2.0"),
              entries.end());
    EXPECT_FALSE(file::Exists(task)) << "switched off, as the answer asked";
    EXPECT_FALSE(file::Exists(data() + "/ZorventUpdater.exe"));
  }
}

// Opened from Explorer where a profile names the folder: the progress window
// says it is checking while the archive is slow to come (closing it lets the
// run go on), the folder is updated and the dialog says so; Close leaves
// automatic updates as they were.
TEST_F(Wine, OpenedFromExplorerUpdatesTheFoundFolder) {
  ASSERT_FALSE(env("DISPLAY").empty()) << "Xvfb is needed (Debian's xvfb package)";
  struct Case {
    std::string lang, close, checking, needle, done;
  };
  const Case cases[] = {
      {"ko", "닫기", "Zorvent 업데이트 확인 중…", "크롬 1곳을",
       "Zorvent Updater\n"
       "크롬 1곳을 v2.0 로 바꿨습니다. 확장이 20초 안에 다시 올라옵니다.\n"
       "· C:\\ext\\Default: v1.0 → v2.0\n"
       "자동 업데이트 끄기\n닫기\n"},
      {"en", "Close", "Checking for Zorvent updates…", "Updated Zorvent",
       "Zorvent Updater\n"
       "Updated Zorvent in 1 Chrome profile(s) to v2.0. The extension reloads within 20 "
       "seconds.\n"
       "· C:\\ext\\Default: v1.0 → v2.0\n"
       "Turn off automatic updates\nClose\n"},
  };
  serve("2.0");
  // The release's archive, four seconds late.
  std::vector<testing::ZipEntry> entries;
  for (const auto& [rel, content] : ExtensionFiles("2.0")) {
    entries.push_back(testing::File("zorvent-extension/" + rel, content));
  }
  const std::string zip = testing::BuildZip(entries);
  release->server.On("dl.zorvent.app", "/downloads/slow.zip",
                     [zip](const httplib::Request&, httplib::Response& res) {
                       std::this_thread::sleep_for(std::chrono::seconds(4));
                       res.set_content(zip, "application/zip");
                     });
  const std::string latest =
      R"({"version":"2.0","file":"https://dl.zorvent.app/downloads/slow.zip",)"
      R"("sha256":")" +
      testing::Sha256Hex(zip) + R"(","size":)" + std::to_string(zip.size()) + "}";
  release->server.Serve("zorvent.app", "/downloads/latest.json", latest);
  release->server.Serve("zorvent.app", "/downloads/latest.json.sig",
                        release->signer.SignBase64(latest) + "\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang);
    ASSERT_TRUE(file::RemoveAll(prefix + "/drive_c/ext").ok());
    ASSERT_TRUE(file::RemoveAll(local + "/Zorvent").ok());
    const std::string ext = profile("Default", "1.0");
    Opened o;
    openLikeExplorer(o, c.lang);
    EXPECT_EQ(press(c.close, c.checking, "windows-checking-" + c.lang + ".png"),
              "Zorvent Updater\n" + c.checking + "\n" + c.close + "\n");
    EXPECT_EQ(press(c.close, c.needle, "windows-found-" + c.lang + ".png"), c.done);
    o.join();
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(ContentsWithoutStatus(ext), ExtensionFiles("2.0"));
    EXPECT_FALSE(file::Exists(data() + "/ZorventUpdater.exe")) << "nothing switched";
  }
}

// A folder checked a moment ago makes a background run wait a random
// start-up delay of up to 30 minutes first. Watched for its first eight
// seconds (and then ended): the copy started as the task used to start it
// shows its console window all that while; through the starter, nothing.
TEST_F(Wine, ABackgroundRunWaitingItsDelayShowsNoWindow) {
  ASSERT_FALSE(env("DISPLAY").empty()) << "Xvfb is needed (Debian's xvfb package)";
  serve("2.0");
  const std::string ext = profile("Default", "1.0");
  ASSERT_EQ(run({"--auto", "on"}).code, 0);
  ASSERT_EQ(run({}).code, 0);  // checked now: the next background run waits
  ASSERT_TRUE(state::ReadStatus(ext, file::OS()).found);
  const auto watch = std::chrono::seconds(8);
  Watched bare =
      startedLikeWindows({std::string(kWinData) + "ZorventUpdater.exe", "--background"}, watch);
  EXPECT_TRUE(std::any_of(bare.appeared.begin(), bare.appeared.end(), [](const std::string& w) {
    return w.find("ZorventUpdater.exe\": (\"conhost.exe\"") != std::string::npos;
  })) << ::testing::PrintToString(bare.appeared);
  Watched task = startedLikeWindows(
      {std::string(kWinData) + "ZorventUpdaterStart.exe", "--background"}, watch);
  EXPECT_GE(task.looks, 20);
  EXPECT_TRUE(task.appeared.empty()) << ::testing::PrintToString(task.appeared);
  // Almost always still waiting then (a delay under eight seconds is one
  // draw in 225); either way nothing showed.
  RecordProperty("bareStillWaiting", bare.stopped);
  RecordProperty("taskStillWaiting", task.stopped);
}

}  // namespace
}  // namespace zorvent::e2e
