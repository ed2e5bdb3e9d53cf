// The update log: a short rolling history of runs in the data folder.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/file.h"

namespace zorvent::state {

inline constexpr std::size_t kMaxLogEntries = 500;

// Adds one entry, stamped with at in local time, to the update log, keeping
// the newest 500 entries. Appends of other processes are serialised with this
// one, so a reader always finds whole lines.
Result<void> AppendLog(const std::string& dataDir, std::string_view text,
                       std::chrono::system_clock::time_point at, file::Ops& ops);

// The newest n entries (whole lines, oldest first); none when there is no log.
std::vector<std::string> LastLogEntries(const std::string& dataDir, std::size_t n, file::Ops& ops);

}  // namespace zorvent::state
