// The documents a maker publishes, made and checked with the updater's own
// rules: what the updater would refuse is refused here, before publishing.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/error.h"
#include "manifest/manifest.h"

namespace zorvent::release {

// latest.json's bytes for a release: indented, members in a fixed order.
std::string EncodeExt(const manifest::ExtRelease& r);
// updater.json's bytes.
std::string EncodeUpdater(const manifest::UpdaterRelease& r);

// The expiry a maker asks for: a duration from now ("30d", "12h") or an
// RFC 3339 time, as an RFC 3339 text.
Result<std::string> ExpiryOf(std::string_view wanted, std::chrono::system_clock::time_point now);
// How near its expiry a document may be signed or published: a duration
// ("1d", "12h", "0h").
inline constexpr std::chrono::hours kExpiryMargin{24};
Result<std::chrono::seconds> MarginOf(std::string_view wanted);

// Refuses a document (named what) whose expiry lies in the past, or before
// now + margin; a document without an expiry passes.
Result<void> CheckValidity(std::string_view what, std::string_view expires,
                           std::chrono::system_clock::time_point now, std::chrono::seconds margin);

// A file's SHA-256 (hex) and size, read in pieces; a file over limit is
// refused as an oversized download is.
struct FileSum {
  std::string sha256;
  std::int64_t size = 0;
};
Result<FileSum> SumOf(const std::string& path, std::int64_t limit);

// A rollout from "PERCENT[,DAYS]", starting now.
Result<manifest::RolloutPlan> RolloutOf(std::string_view wanted,
                                        std::chrono::system_clock::time_point now);

// url resolved as the updater resolves it; a URL on a host this build does not
// take files from is refused with named (the option that gave it) and the
// build settings that choose the hosts, before the updater's own words.
Result<std::string> AllowedURL(const std::string& named, const std::string& url);

// The release record of an extension archive published at url: the archive is
// unpacked into scratch with the updater's safe extraction and must pass every
// check the updater makes; the version comes from its manifest.json.
Result<manifest::ExtRelease> DescribeArchive(const std::string& archive, const std::string& url,
                                             const std::vector<std::string>& notes,
                                             std::chrono::system_clock::time_point now,
                                             const std::string& scratch);

// One platform build of the updater: its platform key, file and URL.
struct AssetFile {
  std::string key;
  std::string path;
  std::string url;
};

// The platform keys the updater's own lookup yields.
std::vector<std::string> PlatformKeys();

// The release record of the updater's builds; a Linux build's tarball must
// give up its executable as the self-update takes it.
Result<manifest::UpdaterRelease> DescribeBuilds(const std::string& version,
                                                const std::vector<AssetFile>& assets,
                                                const std::vector<std::string>& notes,
                                                std::chrono::system_clock::time_point now,
                                                const std::string& scratch);

}  // namespace zorvent::release
