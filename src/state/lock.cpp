#include "state/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <charconv>
#include <memory>

#include "base/file.h"
#include "base/path.h"
#include "base/process.h"
#include "base/text.h"

namespace zorvent::state {
namespace {

using std::chrono::system_clock;

// A decimal integer with an optional sign, nothing else.
std::optional<std::int64_t> parseInt(std::string_view s) {
  if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) return std::nullopt;
  }
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

bool olderThanLimit(system_clock::time_point then, system_clock::time_point now) {
  return now - then > kStaleAfter;
}

std::optional<system_clock::time_point> modTime(const std::string& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return system_clock::time_point(std::chrono::seconds(st.st_mtim.tv_sec) +
                                  std::chrono::nanoseconds(st.st_mtim.tv_nsec));
}

bool stale(const std::string& lockPath, system_clock::time_point now) {
  auto content = file::Read(lockPath);
  if (!content.ok()) return true;
  return StaleContent(*content, modTime(lockPath), now, process::Alive);
}

// An exclusive advisory lock on the folder, held while the result lives.
Result<std::unique_ptr<file::Fd>> guardFolder(const std::string& dir) {
  auto fd = std::make_unique<file::Fd>(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd->get() < 0) return Error::Os("open", dir, LastErrno());
  int rc;
  do {
    rc = ::flock(fd->get(), LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return Error::Os("lock", dir, LastErrno());
  return fd;
}

}  // namespace

bool StaleContent(std::string_view content, std::optional<system_clock::time_point> modified,
                  system_clock::time_point now, const std::function<bool(std::int64_t)>& alive) {
  auto fields = text::Fields(content);
  if (fields.size() < 2) {
    if (!modified) return true;
    return olderThanLimit(*modified, now);
  }
  if (auto pid = parseInt(fields[0]); pid && !alive(*pid)) return true;
  auto taken = parseInt(fields[1]);
  if (!taken) return true;
  // Settle far-off times in whole seconds, where nothing can overflow.
  const std::int64_t nowSecs = timefmt::UnixSeconds(now);
  if (*taken < nowSecs - 2 * kStaleAfter.count() * 60) return true;
  if (*taken > nowSecs) return false;
  return olderThanLimit(system_clock::time_point(std::chrono::seconds(*taken)), now);
}

Result<Release> Lock(const std::string& dataDir, const timefmt::Clock& clock) {
  ZV_TRY(file::MkdirAll(dataDir, 0755));
  const std::string lockPath = path::Join({dataDir, "updater.lock"});
  // Taking, taking over and releasing the lock file all happen under an
  // advisory lock on the data folder itself, so two runs that find the same
  // stale lock judge and replace it one after the other: the second finds the
  // first's fresh lock. The kernel drops the folder lock if a run dies.
  auto guard = guardFolder(dataDir);
  if (!guard.ok()) return guard.error();
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = ::open(lockPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      std::string line =
          fmt::format("{} {}\n", process::CurrentPid(), timefmt::UnixSeconds(clock()));
      // A short write leaves a lock that is judged by its modification time.
      [[maybe_unused]] ssize_t n = ::write(fd, line.data(), line.size());
      // The descriptor stays open for the run: while it is, no other file can
      // take this one's identity, so the release removes only our own lock.
      auto held = std::make_shared<file::Fd>(fd);
      return Release([lockPath, dataDir, held]() -> Result<void> {
        auto g = guardFolder(dataDir);
        if (!g.ok()) return g.error();
        struct stat mine {
        }, there{};
        if (::fstat(held->get(), &mine) != 0) return Error::Os("stat", lockPath, LastErrno());
        if (::lstat(lockPath.c_str(), &there) != 0) {
          return Error::Os("remove", lockPath, LastErrno());
        }
        if (mine.st_dev != there.st_dev || mine.st_ino != there.st_ino) {
          return Error::Text("remove " + lockPath + ": another run took the lock over");
        }
        if (::unlink(lockPath.c_str()) != 0) return Error::Os("remove", lockPath, LastErrno());
        return Ok();
      });
    }
    if (errno != EEXIST) return Error::Os("open", lockPath, LastErrno());
    if (!stale(lockPath, clock())) return Error::Of(Kind::Locked);
    ::unlink(lockPath.c_str());
  }
  return Error::Of(Kind::Locked);
}

}  // namespace zorvent::state
