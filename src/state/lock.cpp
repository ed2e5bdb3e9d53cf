#include "state/lock.h"

#include <fmt/format.h>
#include <memory>

#include "base/file.h"
#include "base/path.h"
#include "base/platform/process.h"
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
  return text::ParseInt(s);
}

bool olderThanLimit(system_clock::time_point then, system_clock::time_point now) {
  return now - then > kStaleAfter;
}

bool stale(const std::string& lockPath, system_clock::time_point now, file::Ops& ops,
           const Alive& alive) {
  auto content = ops.ReadFile(lockPath);
  if (content.ok()) return StaleContent(*content, now, alive);
  // A folder in the lock's place is no run's lock: it stays, and so does
  // the refusal.
  auto st = ops.Stat(lockPath, file::Links::NoFollow);
  return !st.ok() || st->type != file::Type::Directory;
}

}  // namespace

bool StaleContent(std::string_view content, system_clock::time_point now, const Alive& alive) {
  auto fields = text::Fields(content);
  // A run writes its line before it lets the folder's guard go, and a lock
  // is only judged under that guard: a lock without its line was left by a
  // run that died in between.
  if (fields.size() < 2) return true;
  if (auto pid = parseInt(fields[0]); pid && !alive(*pid)) return true;
  auto taken = parseInt(fields[1]);
  if (!taken) return true;
  // Settle far-off times in whole seconds, where nothing can overflow.
  const std::int64_t nowSecs = timefmt::UnixSeconds(now);
  if (*taken < nowSecs - 2 * kStaleAfter.count() * 60) return true;
  if (*taken > nowSecs) return false;
  return olderThanLimit(system_clock::time_point(std::chrono::seconds(*taken)), now);
}

Result<Release> Lock(const std::string& dataDir, const timefmt::Clock& clock, file::Ops& ops,
                     const Alive& alive) {
  ZV_TRY(ops.MkdirAll(dataDir, 0755));
  const std::string lockPath = path::Join({dataDir, "updater.lock"});
  // Taking, taking over and releasing the lock file all happen under an
  // exclusive guard on the data folder itself, so two runs that find the same
  // stale lock judge and replace it one after the other: the second finds the
  // first's fresh lock. The system drops the guard if a run dies.
  auto guard = file::FolderGuard::Take(dataDir);
  if (!guard.ok()) return guard.error();
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto created = ops.Open(
        lockPath, {.access = file::Access::Write, .create = file::Create::New, .perm = 0644});
    if (created.ok()) {
      std::string line =
          fmt::format("{} {}\n", process::CurrentPid(), timefmt::UnixSeconds(clock()));
      // A short write leaves a lock without its line, which the next run
      // judges as left by a dead run.
      (void)created->Write(line);
      // The file stays open for the run: while it is, no other file can take
      // this one's identity, so the release removes only our own lock.
      auto held = std::make_shared<file::Handle>(std::move(*created));
      return Release([lockPath, dataDir, held, &ops]() -> Result<void> {
        auto g = file::FolderGuard::Take(dataDir);
        if (!g.ok()) return g.error();
        const file::Info mine = ZV_TRY(held->Stat());
        auto there = ops.Stat(lockPath, file::Links::NoFollow);
        if (!there.ok()) return Error::Os("remove", lockPath, there.error().cause());
        if (mine.identity != there->identity) {
          return Error::Text("remove " + lockPath + ": another run took the lock over");
        }
        return ops.Remove(lockPath);
      });
    }
    if (created.error().cause() != std::errc::file_exists) return created.error();
    if (!stale(lockPath, clock(), ops, alive)) return Error::Of(Kind::Locked);
    (void)ops.Remove(lockPath);
  }
  return Error::Of(Kind::Locked);
}

}  // namespace zorvent::state
