// The run lock that keeps two runs of the updater off the extension folders
// at the same time.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/file.h"
#include "base/timefmt.h"

namespace zorvent::state {

// Removes the lock file; returns the removal's error.
using Release = std::function<Result<void>()>;

// Whether a process id names a running process (process::Alive).
using Alive = std::function<bool(std::int64_t)>;

// Takes the run lock in the data folder (creating the folder), reading and
// changing the lock file through ops; the release, too, goes through ops,
// which must outlive it. Another live run's fresh lock gives an error of
// kind Locked; a stale one is taken over.
Result<Release> Lock(const std::string& dataDir, const timefmt::Clock& clock, file::Ops& ops,
                     const Alive& alive);

// A lock older than this is taken over even when its owner still runs.
inline constexpr std::chrono::minutes kStaleAfter{30};

// Whether a lock with this content, judged under the data folder's guard,
// is stale: its owner is gone, its time is over 30 minutes past, or it has
// no whole line "<pid> <unix seconds>" (its run died before writing it).
// alive probes a process id.
bool StaleContent(std::string_view content, std::chrono::system_clock::time_point now,
                  const Alive& alive);

}  // namespace zorvent::state
