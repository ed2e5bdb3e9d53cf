// The status file each extension folder carries: what the last check did.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/file.h"

namespace zorvent::state {

inline constexpr const char* kStatusFile = "zorvent-updater.json";

struct Status {
  std::int64_t Schema = 0;
  bool AutoUpdate = false;
  std::string LastCheckAt;
  std::string LastResult;
  std::string UpdaterVersion;
  std::string ExtVersion;

  bool operator==(const Status&) const = default;
};

// Whether automatic updates are on, as a record says.
enum class Auto { Off, On };

// How a check ended, as a record's result word says.
enum class Verdict { Updated, UpToDate, VerifyFailed, NetworkError, NeedsPermission, WriteFailed };

// "updated", "up-to-date", "verify-failed", "network-error",
// "needs-permission", "write-failed".
std::string_view Word(Verdict v);

// A record as an updater first writes it: schema 1 and updaterVersion, its
// own version (the build's, never empty).
Status Fresh(Auto autoUpdate, std::string_view extVersion, std::string_view updaterVersion);

// Every change of a status file goes through the three below.

// Records a finished check in the folder: a fresh record (of updaterVersion)
// with the check's time (UTC, milliseconds), its result word and the
// folder's version.
Result<void> Stamp(const std::string& dir, Auto autoUpdate,
                   std::chrono::system_clock::time_point at, Verdict result,
                   std::string_view extVersion, std::string_view updaterVersion, file::Ops& ops);

// Records automatic updates switched on or off: the folder's record changed
// in that one field, or a fresh record of extVersion (and updaterVersion)
// when it has none.
Result<void> NoteAuto(const std::string& dir, Auto autoUpdate, std::string_view extVersion,
                      std::string_view updaterVersion, file::Ops& ops);

// Records the version a folder holds again after a backup was brought back.
// A folder without a record keeps none; a record that already says so is
// left as it is.
Result<void> NoteVersion(const std::string& dir, std::string_view extVersion, file::Ops& ops);

// The file's exact bytes: indented JSON in field order and a final newline.
std::string EncodeStatus(const Status& s);

// Replaces the folder's status file in one step. The folder is not created.
Result<void> WriteStatus(const std::string& dir, const Status& s, file::Ops& ops);

// Removes the temporary file of a status write that never ended (the run
// was killed in the middle of WriteStatus), which the next write would
// otherwise be the first to clear: only a plain file of the user numbered
// user (of anyone where the system has no owners), never through a link, and
// only when no writer holds it. True when there was one and it is gone.
Result<bool> ClearStaleStatusTemp(const std::string& dir, std::int64_t user, file::Ops& ops);

// The folder's status record. A missing, unreadable or malformed file reads
// as not found: an empty record and false.
struct ReadResult {
  Status status;
  bool found = false;
};
ReadResult ReadStatus(const std::string& dir, file::Ops& ops);

// Decoding alone, for content already in hand.
ReadResult DecodeStatus(std::string_view content);

}  // namespace zorvent::state
