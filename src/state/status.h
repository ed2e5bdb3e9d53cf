// The status file each extension folder carries: what the last check did.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"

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

// The file's exact bytes: indented JSON in field order and a final newline.
std::string EncodeStatus(const Status& s);

// Replaces the folder's status file in one step. The folder is not created.
Result<void> WriteStatus(const std::string& dir, const Status& s);

// The folder's status record. A missing, unreadable or malformed file reads
// as not found: an empty record and false.
struct ReadResult {
  Status status;
  bool found = false;
};
ReadResult ReadStatus(const std::string& dir);

// Decoding alone, for content already in hand.
ReadResult DecodeStatus(std::string_view content);

}  // namespace zorvent::state
