// What the last per-file update knew of a target folder's files and of its
// backup's: each file's identity, size, time of last change and SHA-256, so
// that the next update hashes only what changed since. One record per
// target folder, data/digests/<the backup's id>, a cache that is never
// trusted: a file whose identity, size or time differs from its entry, or
// that changed less than kRacyMargin before the record's pass began, is
// hashed as if there were no record, and a record that is missing, damaged,
// for another folder or not the data folder's own is no record.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/file.h"

namespace zorvent::apply {

// How long before the record's pass began a file must have last changed for
// its entry to count: a change made within the same tick of the clock as the
// one recorded (the file systems' times are coarse, 2 s on FAT) leaves the
// time as it was, so such a file is hashed again.
inline constexpr std::chrono::seconds kRacyMargin{2};

// One file as it was seen, before its content was read.
struct Known {
  file::Identity identity;
  std::int64_t size = 0;
  std::int64_t modified = 0;  // nanoseconds since the epoch
  std::string sha256;
  bool operator==(const Known&) const = default;
};

// The entry for a file that info describes, with this digest.
Known KnownOf(const file::Info& info, std::string digest);

struct DigestRecord {
  std::string target;  // the folder, as the pass named it
  // The file system's time as the pass that wrote the record began, before
  // it looked at any file (nanoseconds since the epoch).
  std::int64_t since = 0;
  std::map<std::string, Known> files;   // the target's, by place ("a/b.js")
  std::map<std::string, Known> backup;  // the target's backup's, by place
  bool operator==(const DigestRecord&) const = default;
};

// A file a new backup shares with the one before (a second name of it): that
// file as it looked, with its digest when the record gave it (else empty),
// and the target's file it stands for as that one looked when the two were
// compared.
struct Shared {
  Known file;
  Known source;
};
using SharedFiles = std::map<std::string, Shared>;

// The backup entries of a record whose target entries (files) are set: each
// shared file with its digest, the record's that the comparison used, else
// that of the target's entry when the file compared with it is the one the
// entry describes and was older than the pass by kRacyMargin (then it held
// those bytes from before the pass to the comparison); the others left out.
std::map<std::string, Known> BackupEntries(const DigestRecord& r, const SharedFiles& shared);

// The record's file: data/digests/<the target's backup id>.
std::string DigestsPath(const std::string& dataDir, const std::string& target);

// The record's bytes: a header, one line per file and a last line with the
// SHA-256 of all before it. Places that hold a line break are left out.
std::string EncodeDigests(const DigestRecord& r);
// None for anything EncodeDigests did not write whole.
std::optional<DigestRecord> DecodeDigests(std::string_view bytes);

// The target's record, when it is there, a plain file of one name that
// belongs to the data folder's owner and that nobody else may write, is
// whole and names this target; else none.
std::optional<DigestRecord> ReadDigests(const std::string& dataDir, const std::string& target,
                                        file::Ops& ops);

// Replaces the target's record in one step (a temporary name and a rename;
// not flushed: a record torn by a crash reads as none).
Result<void> WriteDigests(const std::string& dataDir, const DigestRecord& r, file::Ops& ops);

// The digest an entry of `entries` gives the file that info now describes:
// only when identity, size and time agree and the time is older than the
// record's pass by kRacyMargin.
std::optional<std::string> Recorded(const DigestRecord& r,
                                    const std::map<std::string, Known>& entries,
                                    const std::string& place, const file::Info& info);

}  // namespace zorvent::apply
