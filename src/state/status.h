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

// A record as this updater first writes it: schema 1 and its own version.
Status Fresh(bool autoUpdate, std::string_view extVersion);

// Records a finished check in the folder: a fresh record with the check's
// time (UTC, milliseconds), its result word and the folder's version.
Result<void> Stamp(const std::string& dir, bool autoUpdate,
                   std::chrono::system_clock::time_point at, std::string_view result,
                   std::string_view extVersion, file::Ops& ops = file::OS());

// The file's exact bytes: indented JSON in field order and a final newline.
std::string EncodeStatus(const Status& s);

// Replaces the folder's status file in one step. The folder is not created.
Result<void> WriteStatus(const std::string& dir, const Status& s, file::Ops& ops = file::OS());

// The folder's status record. A missing, unreadable or malformed file reads
// as not found: an empty record and false.
struct ReadResult {
  Status status;
  bool found = false;
};
ReadResult ReadStatus(const std::string& dir, file::Ops& ops = file::OS());

// Decoding alone, for content already in hand.
ReadResult DecodeStatus(std::string_view content);

}  // namespace zorvent::state
