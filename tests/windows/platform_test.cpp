// The Windows side of the platform layer, on the real system calls (under
// Wine here): Korean names, what Windows refuses that the other systems allow,
// the run lock between two processes, a running program renamed aside, and
// programs started with their output captured, symbolic links and junctions.
#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "base/file.h"
#include "base/path.h"
#include "base/platform/console.h"
#include "base/platform/environment.h"
#include "base/platform/fs.h"
#include "base/platform/process.h"
#include "base/timefmt.h"
#include "state/lock.h"
#include "support/tempdir.h"

namespace zorvent {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// The helper program, beside this one.
std::string helper() {
  auto self = process::ExecutablePath();
  EXPECT_TRUE(self.ok());
  return path::Join({path::Dir(self.ok() ? *self : std::string()), ZORVENT_WIN_HELPER});
}

bool waitFor(const std::string& p) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!file::Exists(p)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(WindowsFiles, KoreanNamesRoundTrip) {
  TempDir dir;
  const std::string folder = dir / "확장 폴더";
  ASSERT_TRUE(file::MakeDir(folder, 0755).ok());
  const std::string name = path::Join({folder, "매니페스트.json"});
  WriteFile(name, "{\"버전\": 1}");
  auto names = file::List(folder);
  ASSERT_TRUE(names.ok()) << names.error().text();
  EXPECT_EQ(*names, std::vector<std::string>{"매니페스트.json"});
  EXPECT_EQ(ReadFile(name), "{\"버전\": 1}");
  auto st = file::Stat(name);
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->type, file::Type::Regular);
  EXPECT_EQ(st->size, 13);
  const std::string moved = path::Join({folder, "이름.json"});
  ASSERT_TRUE(file::Rename(name, moved).ok());
  EXPECT_FALSE(file::Exists(name));
  EXPECT_EQ(ReadFile(moved), "{\"버전\": 1}");
  ASSERT_TRUE(file::RemoveAll(folder).ok());
  EXPECT_FALSE(file::Exists(folder));
}

TEST(WindowsFiles, ErrorsMeanWhatTheyMeanElsewhere) {
  TempDir dir;
  const std::string missing = dir / "없음.txt";
  auto opened = file::Handle::Open(missing, {});
  ASSERT_FALSE(opened.ok());
  EXPECT_TRUE(opened.error().isNotExist()) << opened.error().text();
  EXPECT_EQ(opened.error().text().rfind("open " + missing + ": ", 0), 0u) << opened.error().text();

  WriteFile(dir / "a", "1");
  auto again = file::Handle::Open(dir / "a", {file::Access::Write, file::Create::New});
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().cause(), std::errc::file_exists) << again.error().text();
  EXPECT_TRUE(file::RemoveAll(dir / "never-there").ok());
  EXPECT_FALSE(file::RemoveFile(dir.path()).ok());  // a folder is not a file
}

// Windows refuses to replace or remove a read-only file; the updater
// overwrites folders whose files an archive marked read-only.
TEST(WindowsFiles, ReadOnlyFilesAreReplacedAndRemovedAsElsewhere) {
  TempDir dir;
  WriteFile(dir / "old", "old");
  WriteFile(dir / "new", "new");
  ASSERT_TRUE(file::Chmod(dir / "old", 0444).ok());
  EXPECT_EQ(file::Stat(dir / "old")->mode, 0444u);
  auto renamed = file::Rename(dir / "new", dir / "old");
  ASSERT_TRUE(renamed.ok()) << renamed.error().text();
  EXPECT_EQ(ReadFile(dir / "old"), "new");
  WriteFile(dir / "ro", "x");
  ASSERT_TRUE(file::Chmod(dir / "ro", 0444).ok());
  EXPECT_TRUE(file::RemoveFile(dir / "ro").ok());
  EXPECT_FALSE(file::Exists(dir / "ro"));
  // An empty folder is replaced by a rename, as on the other systems.
  ASSERT_TRUE(file::MakeDir(dir / "d1", 0755).ok());
  WriteFile(path::Join({dir / "d1", "f"}), "f");
  ASSERT_TRUE(file::MakeDir(dir / "d2", 0755).ok());
  ASSERT_TRUE(file::Rename(dir / "d1", dir / "d2").ok());
  EXPECT_EQ(ReadFile(path::Join({dir / "d2", "f"})), "f");
}

// Makes path a junction to the folder `to` (a full path) the way mklink /J
// does: a folder whose mount-point reparse data names it. False, with the
// system's error number in err, where the file system refuses.
std::wstring wide(const std::string& s) {
  std::wstring w(s.size(), L'\0');
  w.resize(std::size_t(
      ::MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), int(w.size()))));
  return w;
}

bool makeJunction(const std::string& to, const std::string& path, DWORD& err) {
  const std::wstring target = wide(to), substitute = L"\\??\\" + target;
  if (!::CreateDirectoryW(wide(path).c_str(), nullptr)) {
    err = ::GetLastError();
    return false;
  }
  HANDLE h = ::CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    err = ::GetLastError();
    return false;
  }
  // The mount point's data: tag, length, reserved, the two names' offsets
  // and lengths, then both names, each ended by a zero.
  const USHORT subBytes = USHORT(substitute.size() * sizeof(wchar_t));
  const USHORT printBytes = USHORT(target.size() * sizeof(wchar_t));
  std::vector<char> buf(8 + 8 + subBytes + 2 + printBytes + 2, 0);
  auto put16 = [&buf](std::size_t at, USHORT v) { std::memcpy(buf.data() + at, &v, 2); };
  const ULONG tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(buf.data(), &tag, 4);
  put16(4, USHORT(buf.size() - 8));
  put16(8, 0);
  put16(10, subBytes);
  put16(12, USHORT(subBytes + 2));
  put16(14, printBytes);
  std::memcpy(buf.data() + 16, substitute.data(), subBytes);
  std::memcpy(buf.data() + 16 + subBytes + 2, target.data(), printBytes);
  DWORD got = 0;
  const BOOL ok = ::DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buf.data(), DWORD(buf.size()),
                                    nullptr, 0, &got, nullptr);
  err = ok ? 0 : ::GetLastError();
  ::CloseHandle(h);
  return ok != 0;
}

// Symbolic links (made without the right to make them, as Windows 10's
// developer mode allows), and junctions below: each is a link when not
// followed, reads back as written, gives its target's facts when followed,
// and is removed as a link, leaving what it names whole. A link whose target
// is gone stays a link that cannot be followed.
TEST(WindowsFiles, SymbolicLinksAreLinks) {
  TempDir dir;
  const std::string folder = dir / "folder", file = dir / "file.txt";
  ASSERT_TRUE(file::MakeDir(folder, 0755).ok());
  WriteFile(path::Join({folder, "inside.txt"}), "inside");
  WriteFile(file, "file");
  struct Case {
    const char* name;
    std::string link, to;
    bool isFolder;
  } cases[] = {
      {"to a folder, by its full path", dir / "dlink", folder, true},
      {"to a file, by its full path", dir / "flink", file, false},
      {"to a file beside it, by its name", dir / "rlink", "file.txt", false},
  };
  {
    // Wine 8 answers CreateSymbolicLinkW with success and makes nothing: a
    // link that is not there is refused, never reported made.
    auto made = file::Symlink(folder, dir / "probe");
    if (!made.ok()) {
      EXPECT_FALSE(file::Stat(dir / "probe", file::Links::NoFollow).ok());
      GTEST_SKIP() << "this system makes no symbolic links: " << made.error().text();
    }
    ASSERT_TRUE(file::RemoveAll(dir / "probe").ok());
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto made = file::Symlink(c.to, c.link);
    ASSERT_TRUE(made.ok()) << made.error().text();
    auto st = file::Stat(c.link, file::Links::NoFollow);
    ASSERT_TRUE(st.ok()) << st.error().text();
    EXPECT_EQ(st->type, file::Type::Link);
    auto to = file::Stat(c.link, file::Links::Follow);
    ASSERT_TRUE(to.ok()) << to.error().text();
    EXPECT_EQ(to->type, c.isFolder ? file::Type::Directory : file::Type::Regular);
    auto text = file::ReadLink(c.link);
    ASSERT_TRUE(text.ok()) << text.error().text();
    EXPECT_EQ(*text, c.to);
    EXPECT_EQ(ReadFile(c.isFolder ? path::Join({c.link, "inside.txt"}) : c.link),
              c.isFolder ? "inside" : "file");
    auto removed = file::RemoveAll(c.link);
    ASSERT_TRUE(removed.ok()) << removed.error().text();
    EXPECT_FALSE(file::Stat(c.link, file::Links::NoFollow).ok());
  }
  EXPECT_EQ(ReadFile(path::Join({folder, "inside.txt"})), "inside");
  EXPECT_EQ(ReadFile(file), "file");

  const std::string dangling = dir / "dangling";
  ASSERT_TRUE(file::Symlink(dir / "gone", dangling).ok());
  auto st = file::Stat(dangling, file::Links::NoFollow);
  ASSERT_TRUE(st.ok()) << st.error().text();
  EXPECT_EQ(st->type, file::Type::Link);
  auto followed = file::Stat(dangling, file::Links::Follow);
  ASSERT_FALSE(followed.ok());
  EXPECT_TRUE(followed.error().isNotExist()) << followed.error().text();
  auto text = file::ReadLink(dangling);
  ASSERT_TRUE(text.ok()) << text.error().text();
  EXPECT_EQ(*text, dir / "gone");
  EXPECT_EQ(file::Resolved(dangling), dangling) << "a link that leads nowhere resolves to itself";
  EXPECT_FALSE(file::Symlink(folder, dangling).ok()) << "the name is taken";
}

TEST(WindowsFiles, JunctionsAreLinks) {
  TempDir dir;
  const std::string folder = dir / "folder";
  ASSERT_TRUE(file::MakeDir(folder, 0755).ok());
  WriteFile(path::Join({folder, "inside.txt"}), "inside");
  const std::string junction = dir / "junction";
  DWORD err = 0;
  if (!makeJunction(folder, junction, err)) {
    // Wine 8 has no reparse points: FSCTL_SET_REPARSE_POINT is not supported.
    ASSERT_EQ(err, DWORD(ERROR_NOT_SUPPORTED));
    GTEST_SKIP() << "this system makes no junctions (FSCTL_SET_REPARSE_POINT: ERROR_NOT_SUPPORTED)";
  }
  auto j = file::Stat(junction, file::Links::NoFollow);
  ASSERT_TRUE(j.ok()) << j.error().text();
  EXPECT_EQ(j->type, file::Type::Link);
  auto named = file::ReadLink(junction);
  ASSERT_TRUE(named.ok()) << named.error().text();
  EXPECT_EQ(*named, folder);
  EXPECT_EQ(ReadFile(path::Join({junction, "inside.txt"})), "inside");
  ASSERT_TRUE(file::RemoveAll(junction).ok());
  EXPECT_FALSE(file::Stat(junction, file::Links::NoFollow).ok());
  EXPECT_EQ(ReadFile(path::Join({folder, "inside.txt"})), "inside") << "the folder stays whole";
}

// What is no link is never read as one: a file, a folder and a missing name
// are refused by ReadLink, and none of them is a link to Stat.
TEST(WindowsFiles, WhatIsNoLinkIsNeverReadAsOne) {
  TempDir dir;
  WriteFile(dir / "file", "x");
  ASSERT_TRUE(file::MakeDir(dir / "folder", 0755).ok());
  for (const std::string& p : {dir / "file", dir / "folder"}) {
    SCOPED_TRACE(p);
    auto text = file::ReadLink(p);
    ASSERT_FALSE(text.ok()) << *text;
    EXPECT_NE(text.error().text().find("readlink " + p), std::string::npos) << text.error().text();
    auto st = file::Stat(p, file::Links::NoFollow);
    ASSERT_TRUE(st.ok());
    EXPECT_NE(st->type, file::Type::Link);
  }
  auto missing = file::ReadLink(dir / "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().isNotExist()) << missing.error().text();
}

// The status file's writer holds a lock on its temporary file: a second
// handle cannot take it without waiting, and can once the first one closes.
TEST(WindowsFiles, ALockHeldElsewhereIsNotTaken) {
  TempDir dir;
  const std::string p = dir / "held.tmp";
  WriteFile(p, "");
  auto first = file::Handle::Open(p, {.access = file::Access::Write});
  auto second = file::Handle::Open(p, {.access = file::Access::Write});
  ASSERT_TRUE(first.ok() && second.ok());
  ASSERT_TRUE(first->LockExclusive().ok());
  auto taken = second->TryLockExclusive();
  ASSERT_TRUE(taken.ok()) << taken.error().text();
  EXPECT_FALSE(*taken);
  ASSERT_TRUE(first->Close().ok());
  taken = second->TryLockExclusive();
  ASSERT_TRUE(taken.ok()) << taken.error().text();
  EXPECT_TRUE(*taken);
}

// A scanner or an indexer may hold a file, sharing nothing, for a moment:
// the updater waits for it, and for a while only.
TEST(WindowsFiles, AFileHeldForAMomentIsWaitedForThenRefused) {
  TempDir dir;
  using Clock = std::chrono::steady_clock;
  struct Case {
    const char* what;
    std::function<Result<void>(const std::string& held)> op;
  } cases[] = {
      {"rename over",
       [&](const std::string& held) {
         WriteFile(dir / "new", "new");
         return file::Rename(dir / "new", held);
       }},
      {"open to write",
       [](const std::string& held) -> Result<void> {
         auto h = file::Handle::Open(held, {file::Access::Write, file::Create::Truncate});
         if (!h.ok()) return h.error();
         return h->Write("written");
       }},
      {"remove", [](const std::string& held) { return file::RemoveFile(held); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string held = dir / "held", ready = dir / "ready";
    WriteFile(held, "old");
    (void)file::RemoveFile(ready);
    auto holder = std::async(std::launch::async, [&] {
      return process::Run(helper(), {"hold", held, ready, "1000"});
    });
    ASSERT_TRUE(waitFor(ready));
    const auto start = Clock::now();
    auto r = c.op(held);
    EXPECT_TRUE(r.ok()) << r.error().text();
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(300)) << "the file was held";
    EXPECT_FALSE(holder.get().err.has_value());
  }
  // One held for longer than the updater waits is refused, in seconds.
  const std::string held = dir / "long", ready = dir / "ready-long";
  WriteFile(held, "old");
  auto holder = std::async(std::launch::async, [&] {
    return process::Run(helper(), {"hold", held, ready, "8000"});
  });
  ASSERT_TRUE(waitFor(ready));
  const auto start = Clock::now();
  auto r = file::RemoveFile(held);
  const auto waited = Clock::now() - start;
  EXPECT_FALSE(r.ok());
  EXPECT_GE(waited, std::chrono::seconds(2));
  EXPECT_LT(waited, std::chrono::seconds(7));
  (void)holder.get();
  EXPECT_TRUE(file::RemoveFile(held).ok());
}

TEST(WindowsFiles, HandlesKeepTheirPlaceAndTruncateInPlace) {
  TempDir dir;
  auto h = file::Handle::Open(dir / "f", {file::Access::ReadWrite, file::Create::Truncate});
  ASSERT_TRUE(h.ok());
  ASSERT_TRUE(h->Write("0123456789").ok());
  char buf[4] = {};
  auto n = h->ReadAt(buf, 3, 2);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(std::string(buf, *n), "234");
  ASSERT_TRUE(h->Write("ab").ok());  // still at the end
  ASSERT_TRUE(h->Truncate(11).ok());
  ASSERT_TRUE(h->Sync().ok());
  ASSERT_TRUE(h->Close().ok());
  EXPECT_EQ(ReadFile(dir / "f"), "0123456789a");
  // Opening with Truncate empties what is there.
  ASSERT_TRUE(file::Handle::Open(dir / "f", {file::Access::Write, file::Create::Truncate}).ok());
  EXPECT_EQ(ReadFile(dir / "f"), "");
}

TEST(WindowsPaths, DrivesAndSharesAreAbsolute) {
  EXPECT_TRUE(path::IsAbs("C:\\Users\\x"));
  EXPECT_TRUE(path::IsAbs("c:/Users/x"));
  EXPECT_TRUE(path::IsAbs("\\\\server\\share\\x"));
  EXPECT_FALSE(path::IsAbs("Users\\x"));
  EXPECT_FALSE(path::IsAbs("C:x"));
  EXPECT_EQ(path::Clean("C:/a/./b/../c//d"), "C:\\a\\c\\d");
  EXPECT_EQ(path::Clean("C:\\.."), "C:\\");
  EXPECT_EQ(path::Join({"C:\\Users", "x/AppData", "Local"}), "C:\\Users\\x\\AppData\\Local");
  EXPECT_EQ(path::Dir("C:\\a"), "C:\\");
  EXPECT_EQ(path::Base("C:\\a\\b.exe"), "b.exe");
  EXPECT_EQ(path::Rel("C:\\a", "C:\\a\\b\\c"), std::optional<std::string>("b\\c"));
  EXPECT_EQ(path::Rel("C:\\a", "D:\\a"), std::nullopt);
}

TEST(WindowsProcess, TheRunLockKeepsASecondProcessOut) {
  TempDir dir;
  const std::string data = dir / "데이터", ready = dir / "ready", go = dir / "go";
  auto holder = std::async(std::launch::async, [&] {
    return process::Run(helper(), {"lock", data, ready, go});
  });
  ASSERT_TRUE(waitFor(ready));
  auto mine = state::Lock(
      data, [] { return std::chrono::system_clock::now(); }, file::OS(), process::Alive);
  ASSERT_FALSE(mine.ok());
  EXPECT_TRUE(mine.error().is(Kind::Locked)) << mine.error().text();
  // And another process is kept out the same way.
  process::Output other = process::Run(helper(), {"lock", data, dir / "r2", dir / "g2"});
  ASSERT_TRUE(other.err.has_value());
  EXPECT_EQ(other.err->text(), "exit status 3");
  WriteFile(go, "");
  process::Output held = holder.get();
  EXPECT_FALSE(held.err.has_value()) << held.err->text() << held.combined;
  auto now = state::Lock(
      data, [] { return std::chrono::system_clock::now(); }, file::OS(), process::Alive);
  ASSERT_TRUE(now.ok()) << now.error().text();
  EXPECT_TRUE((*now)().ok());
}

// A running program cannot be removed, but can be renamed aside and a new
// file put at its name: how the installed copy replaces itself.
TEST(WindowsProcess, ARunningProgramIsRenamedAsideNotRemoved) {
  TempDir dir;
  const std::string exe = dir / "ZorventUpdater.exe";
  WriteFile(exe, ReadFile(helper()));
  const std::string ready = dir / "ready", go = dir / "go";
  auto running = std::async(std::launch::async, [&] {
    return process::Run(exe, {"wait", ready, go});
  });
  ASSERT_TRUE(waitFor(ready));
  EXPECT_FALSE(file::RemoveFile(exe).ok());
  ASSERT_TRUE(file::Rename(exe, exe + ".old").ok());
  WriteFile(exe, "new build");
  WriteFile(go, "");
  EXPECT_FALSE(running.get().err.has_value());
  EXPECT_EQ(ReadFile(exe), "new build");
  EXPECT_TRUE(file::RemoveFile(exe + ".old").ok());  // once it has stopped
}

TEST(WindowsProcess, ArgumentsAndOutputRoundTrip) {
  const std::vector<std::string> args = {"한국어",     "two words",       "quote \" inside",
                                         "trailing\\", "back\\\\\"slash", ""};
  std::vector<std::string> all = {"echo"};
  all.insert(all.end(), args.begin(), args.end());
  process::Output out = process::Run(helper(), all);
  ASSERT_FALSE(out.err.has_value()) << out.err->text();
  std::string want;
  for (const std::string& a : args) want += a + "\r\n";
  EXPECT_EQ(out.combined, want);

  process::Output failed = process::Run(helper(), {"exit", "7"});
  ASSERT_TRUE(failed.err.has_value());
  EXPECT_EQ(failed.err->text(), "exit status 7");
  process::Output missing = process::Run("no-such-program-here", {});
  ASSERT_TRUE(missing.err.has_value());
}

// A program's end ends the wait, though a process it started still holds its
// output (as a service started by a system tool may), and a program that
// does not end is stopped at its time limit.
TEST(WindowsProcess, ARunEndsWithTheProgramAndAtItsTimeLimit) {
  TempDir dir;
  using Clock = std::chrono::steady_clock;
  auto start = Clock::now();
  process::Output out = process::Run(helper(), {"spawn", dir / "ready", "20000"});
  EXPECT_FALSE(out.err.has_value()) << out.err->text();
  EXPECT_EQ(out.combined, "spawned\r\n");
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));

  start = Clock::now();
  out = process::Run(helper(), {"sleep", "20000"}, process::Streams::Combined,
                     std::chrono::milliseconds(500));
  ASSERT_TRUE(out.err.has_value());
  EXPECT_EQ(out.err->text(), "timed out after 500 ms");
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
}

TEST(WindowsProcess, FactsAboutThisProcessAndTheUser) {
  EXPECT_TRUE(process::Alive(process::CurrentPid()));
  EXPECT_FALSE(process::Alive(0));
  EXPECT_FALSE(process::Alive(std::int64_t(1) << 40));
  auto self = process::ExecutablePath();
  ASSERT_TRUE(self.ok());
  EXPECT_EQ(path::Base(*self), "win_base_test.exe");
  EXPECT_TRUE(path::IsAbs(*self)) << *self;
  EXPECT_FALSE(env::UserName().empty());
  // Wine takes the display language from the Unix locale (C.UTF-8 here:
  // English); the Korean one is shown end to end.
  EXPECT_EQ(env::DisplayLanguage().rfind("en-", 0), 0u) << env::DisplayLanguage();
  EXPECT_FALSE(env::HomeDir().empty());
  EXPECT_TRUE(file::Exists(file::TempDir()));
  EXPECT_FALSE(console::IsTerminal(console::Stream::Out));  // ctest reads a pipe
  // The local zone's wall clock and offset give back the same moment.
  const auto t = std::chrono::system_clock::time_point(std::chrono::seconds(1'750'000'000));
  const timefmt::Civil local = timefmt::Local(t), utc = timefmt::UTC(t);
  const long localMinutes = local.hour * 60 + local.minute, utcMinutes = utc.hour * 60 + utc.minute;
  const long dayShift = local.day == utc.day ? 0 : (local.day > utc.day ? 1440 : -1440);
  EXPECT_EQ(localMinutes + dayShift - utcMinutes, local.offset / 60);
}

}  // namespace
}  // namespace zorvent
