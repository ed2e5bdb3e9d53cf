#include "state/lock.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <climits>
#include <csignal>
#include <thread>

#include <fmt/format.h>

#include "base/file.h"
#include "base/platform/process.h"
#include "support/matchers.h"
#include "support/tempdir.h"
#include "support/writer.h"

namespace zorvent::state {
namespace {

using ::zorvent::testing::FailsWith;

using std::chrono::minutes;
using std::chrono::seconds;
using std::chrono::system_clock;
using testing::Exists;
using testing::ReadFile;
using testing::StartWriter;
using testing::TempDir;
using testing::WaitExit;
using testing::WriteFile;

const system_clock::time_point kNow = system_clock::time_point(seconds(1'750'000'000));

bool liveOnly42(std::int64_t pid) {
  return pid == 42;
}

TEST(Stale, ContentJudgedByOwnerAndTime) {
  auto ago = [](minutes m) { return timefmt::UnixSeconds(kNow - m); };
  struct Case {
    std::string content;
    bool want;
    const char* why;
  } cases[] = {
      {fmt::format("42 {}\n", ago(minutes(29))), false, "live owner, 29 minutes"},
      {fmt::format("42 {}\n", ago(minutes(31))), true, "live owner, 31 minutes"},
      {fmt::format("42 {}\n", ago(minutes(30))), false, "exactly 30 minutes is not stale"},
      {fmt::format("43 {}\n", ago(minutes(0))), true, "dead owner, fresh time"},
      {fmt::format("0 {}\n", ago(minutes(0))), true, "process id 0"},
      {fmt::format("-42 {}\n", ago(minutes(0))), true, "negative process id"},
      {fmt::format("abc {}\n", ago(minutes(5))), false, "non-numeric owner, fresh"},
      {fmt::format("abc {}\n", ago(minutes(45))), true, "non-numeric owner, old"},
      {"42 yesterday\n", true, "time does not parse"},
      {fmt::format("42 {} extra fields\n", ago(minutes(1))), false, "fields after two"},
      // Judged under the folder's guard, a lock without its line was left by
      // a run that died between making the file and writing it.
      {"42", true, "single field"},
      {"", true, "empty"},
      {"42 -9223372036854775808", true, "earliest time"},
      {"42 9223372036854775807", false, "far future"},
      {"99999999999999999999 100", true, "owner out of range is read as text"},
      {fmt::format("+42 {}", ago(minutes(1))), false, "signed owner"},
  };
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    EXPECT_EQ(StaleContent(c.content, kNow, liveOnly42), c.want) << c.why;
  }
}

// The lock as a run takes it: the platform's files and process probe.
Result<Release> take(const std::string& dataDir, const timefmt::Clock& clock) {
  return Lock(dataDir, clock, file::OS(), process::Alive);
}

system_clock::time_point fixedNow() {
  return system_clock::now();
}

TEST(Lock, TakesAndReleases) {
  TempDir dir;
  const std::string data = dir / "data/folder";
  auto release = take(data, fixedNow);
  ASSERT_TRUE(release.ok()) << release.error().text();
  const std::string lockPath = data + "/updater.lock";
  EXPECT_EQ(ReadFile(lockPath),
            fmt::format("{} {}\n", process::CurrentPid(), timefmt::UnixSeconds(fixedNow())));
  struct stat st {};
  ASSERT_EQ(::stat(lockPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  auto second = take(data, fixedNow);
  ASSERT_THAT(second, FailsWith(Kind::Locked));
  EXPECT_EQ(second.error().text(), "locked");

  ASSERT_TRUE((*release)().ok());
  EXPECT_FALSE(Exists(lockPath));
  EXPECT_FALSE((*release)().ok()) << "a second release reports the missing file";
}

pid_t deadPid() {
  pid_t child = fork();
  if (child == 0) _exit(0);
  int status = 0;
  waitpid(child, &status, 0);
  return child;
}

// A run killed after making updater.lock and before writing its line leaves
// an empty lock. The next run, a person's rollback as much as a scheduled
// one, takes it over at once instead of answering "already running".
TEST(Lock, KilledBeforeItsLineIsWrittenLeavesNoObstacle) {
  TempDir dir;
  const std::string data = dir / "data";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    // The clock is asked for the line's time after the file is made: say so
    // there, and wait to be killed.
    (void)take(data, [&] {
      (void)!::write(ready[1], "x", 1);
      for (;;) ::pause();
      return system_clock::now();
    });
    _exit(1);
  }
  ::close(ready[1]);
  pollfd p{ready[0], POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 20000), 1) << "the child never reached the lock's line";
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(ready[0]);
  ASSERT_TRUE(Exists(data + "/updater.lock"));
  ASSERT_EQ(ReadFile(data + "/updater.lock"), "") << "killed before the line";

  auto release = take(data, fixedNow);
  ASSERT_TRUE(release.ok()) << release.error().text();
  EXPECT_EQ(ReadFile(data + "/updater.lock"),
            fmt::format("{} {}\n", process::CurrentPid(), timefmt::UnixSeconds(fixedNow())));
  EXPECT_TRUE((*release)().ok());
}

TEST(Lock, TakesOverStaleLocks) {
  TempDir dir;
  const std::string lockPath = dir / "updater.lock";
  struct Case {
    std::string content;
    bool taken;
  } cases[] = {
      {fmt::format("{} {}\n", deadPid(), timefmt::UnixSeconds(fixedNow())), true},
      {fmt::format("{} {}\n", process::CurrentPid(),
                   timefmt::UnixSeconds(fixedNow() - minutes(31))),
       true},
      {fmt::format("{} {}\n", process::CurrentPid(),
                   timefmt::UnixSeconds(fixedNow() - minutes(29))),
       false},
  };
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    WriteFile(lockPath, c.content);
    auto r = take(dir.path(), fixedNow);
    EXPECT_EQ(r.ok(), c.taken) << c.content;
    if (r.ok()) {
      EXPECT_NE(ReadFile(lockPath), c.content);
      ASSERT_TRUE((*r)().ok());
    } else {
      EXPECT_TRUE(r.error().is(Kind::Locked));
      EXPECT_EQ(ReadFile(lockPath), c.content) << "a refused run leaves the lock alone";
    }
  }
}

TEST(Lock, LockRemovedBetweenAttemptsCountsAsStale) {
  TempDir dir;
  const std::string lockPath = dir / "updater.lock";
  WriteFile(lockPath,
            fmt::format("{} {}\n", process::CurrentPid(), timefmt::UnixSeconds(fixedNow())));
  // The owner finishes just after our exclusive create failed.
  int calls = 0;
  auto clock = [&]() {
    if (calls++ == 0) ::unlink(lockPath.c_str());
    return fixedNow();
  };
  auto r = take(dir.path(), clock);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_TRUE((*r)().ok());
}

TEST(Lock, StaleOnBothAttemptsIsRefused) {
  TempDir dir;
  // A lock that cannot be read (a folder) is stale but cannot be removed either.
  ASSERT_EQ(::mkdir((dir / "updater.lock").c_str(), 0755), 0);
  auto r = take(dir.path(), fixedNow);
  ASSERT_THAT(r, FailsWith(Kind::Locked));
}

TEST(Lock, OtherCreateFailuresAreReturned) {
  TempDir dir;
  // A data folder whose name is just short enough to make, so that the lock
  // file's name is too long: the create fails for a reason other than existence.
  std::string data = dir.path();
  while (data.size() + 251 < PATH_MAX - 8) data += "/" + std::string(250, 'd');
  data += "/" + std::string(PATH_MAX - 8 - data.size() - 1, 'e');
  ASSERT_TRUE(file::MkdirAll(data).ok());
  auto r = take(data, fixedNow);
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error().is(Kind::Locked));
  EXPECT_EQ(r.error().cause(), std::errc::filename_too_long) << r.error().text();
}

TEST(Lock, DataFolderThatCannotBeMade) {
  TempDir dir;
  WriteFile(dir / "file", "x");
  auto r = take(dir / "file/data", fixedNow);
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.error().is(Kind::Locked));
}

// Runs that find the same stale lock at the same instant: exactly one takes
// it over, every time; the others find its fresh lock.
TEST(Lock, ManyRunsAgainstOneStaleLockOneWins) {
  constexpr int kTrials = 50, kRuns = 8;
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    TempDir dir;
    const std::string data = dir / "data", start = dir / "go";
    // The owner's process is long gone (an identifier no system hands out).
    WriteFile(data + "/updater.lock",
              "999999999 " +
                  std::to_string(timefmt::UnixSeconds(std::chrono::system_clock::now())) + "\n");
    std::vector<pid_t> runs;
    // The runs start at once (each says it is ready before the start is
    // given), and the winner holds the lock until every other run has tried.
    for (int i = 0; i < kRuns; ++i) {
      runs.push_back(StartWriter({"lock", data, start, std::to_string(kRuns - 1)}));
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int ready = 0;
    for (pid_t p : runs) {
      const std::string said = start + ".ready." + std::to_string(p);
      while (!Exists(said) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      ready += Exists(said);
    }
    WriteFile(start, "");  // given even when one is late, so none waits forever
    ASSERT_EQ(ready, kRuns) << "every run was waiting for the start";
    int held = 0, busy = 0;
    for (pid_t p : runs) {
      const int code = WaitExit(p);
      held += code == 0;
      busy += code == 3;
    }
    EXPECT_EQ(held, 1);
    EXPECT_EQ(busy, kRuns - 1);
    EXPECT_FALSE(Exists(data + "/updater.lock")) << "the winner removed its own lock";
  }
}

// A run whose lock was taken over (it ran past the stale age) leaves the new
// owner's lock alone when it releases.
TEST(Lock, ReleaseLeavesALockThatIsNoLongerOurs) {
  TempDir dir;
  const std::string data = dir / "data";
  auto first = take(data, [] { return std::chrono::system_clock::now(); });
  ASSERT_TRUE(first.ok());
  // Much later, the lock looks stale and another run takes it over.
  const auto later = [] { return std::chrono::system_clock::now() + std::chrono::hours(1); };
  auto second = take(data, later);
  ASSERT_TRUE(second.ok()) << second.error().text();
  const std::string theirs = ReadFile(data + "/updater.lock");
  EXPECT_FALSE((*first)().ok());
  EXPECT_EQ(ReadFile(data + "/updater.lock"), theirs);
  EXPECT_TRUE((*second)().ok());
  EXPECT_FALSE(Exists(data + "/updater.lock"));
}

}  // namespace
}  // namespace zorvent::state
