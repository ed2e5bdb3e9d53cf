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

// Adds an entry where the run has nothing to do with a failure to write it:
// the run's code and summary already say how it ended, and a log that cannot
// be written cannot hold the failure either. The one place a run drops a
// log write's result.
void Note(const std::string& dataDir, std::string_view text,
          std::chrono::system_clock::time_point at, file::Ops& ops);

// Notes a status file that could not be written (ui::Detail::StatusUnwritten);
// nothing when written was fine. A folder's status file is only a report of
// the folder, so its failure changes neither the folder nor the run's code.
void NoteStatusWrite(const Result<void>& written, const std::string& dataDir,
                     std::chrono::system_clock::time_point at, file::Ops& ops);

// The newest n entries (whole lines, oldest first); none when there is no log.
std::vector<std::string> LastLogEntries(const std::string& dataDir, std::size_t n, file::Ops& ops);

}  // namespace zorvent::state
