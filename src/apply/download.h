// The bounded, hashed download: the only way an archive reaches the disk.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "manifest/client.h"

namespace zorvent::apply {

// The extension archive's limit.
inline constexpr std::int64_t kDownloadLimit = 52428800;

// Asked before every download whether the URL may be fetched. Tests replace
// it; the default asks the allowed-host rule.
extern std::function<bool(const std::string&)> allowURL;

// Fetches url into dest, refusing anything but a 200 answer of at most limit
// bytes whose SHA-256 equals expected (letter case and surrounding white
// space aside). After a failure from the file's creation on, dest is gone.
Result<void> DownloadLimit(const Context& ctx, manifest::Client& client, const std::string& url,
                           const std::string& expected, const std::string& dest,
                           std::int64_t limit);

// DownloadLimit with the 50 MiB limit.
Result<void> Download(const Context& ctx, manifest::Client& client, const std::string& url,
                      const std::string& expected, const std::string& dest);

}  // namespace zorvent::apply
