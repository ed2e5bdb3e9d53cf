// A release published file by file, for updaters that fetch only the files
// that changed.
#pragma once

#include <string>

#include "base/error.h"
#include "manifest/manifest.h"

namespace zorvent::release {

// Publishes the archive file by file into dir: one object per distinct
// content (zlib-compressed when that is smaller, named by the SHA-256 of its
// stored bytes), the patches to its changed files from the last releases
// published into dir (release/patches.h), then the compressed file list,
// which names them; gives the list's reference,
// at url. The list passes the updater's checks and must describe exactly the
// tree the updater's extraction gives (the archive is unpacked into scratch
// and compared); anything else is refused before a file is written.
Result<manifest::Asset> PublishFiles(const std::string& archive, const std::string& url,
                                     const std::string& dir, const std::string& scratch);

}  // namespace zorvent::release
