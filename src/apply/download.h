// The bounded, hashed download of the extension archive: the only way an
// archive reaches the disk.
#pragma once

#include <cstdint>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "manifest/client.h"
#include "manifest/fetch.h"

namespace zorvent::apply {

// The extension archive's limit.
inline constexpr std::int64_t kDownloadLimit = manifest::kMaxArchive;

// manifest::Download with the archive's limit.
inline Result<void> Download(const Context& ctx, manifest::Client& client, const std::string& url,
                             const std::string& expected, const std::string& dest,
                             const manifest::Policy& allow, const manifest::Progress& progress,
                             file::Ops& files) {
  return manifest::Download(ctx, client, url, expected, dest, kDownloadLimit, allow, progress,
                            files);
}

}  // namespace zorvent::apply
