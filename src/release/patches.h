// Patches for a release published file by file: for each file that changed
// since one of the last few releases published into the same folder, a
// patch from that release's content to this one's (base/patch.h), named by
// the two contents' digests, when it is smaller than the file's object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "base/error.h"
#include "manifest/filelist.h"

namespace zorvent::release {

// How many earlier releases the patches start from: the newest versions
// below this one among the lists in the folder.
inline constexpr std::size_t kPatchReleases = 3;

// Adds their patches to the entries of list (the release of version, root
// its top folder, contents its files' bytes by SHA-256, for the files small
// enough to patch, archiveSize the bytes of its archive) from the lists and
// objects already in dir; gives the patches' bytes by their names. A patch
// already in dir that still makes its file is kept as it is (earlier lists
// name its digest). An earlier list or object that cannot be read, or does
// not match its name, adds nothing; nor does an earlier release from which
// this one changed more than apply::FilesShareLimit(archiveSize) bytes of
// objects: an updater there takes the archive, and its patches would only
// weigh on the lists of the next releases.
Result<std::map<std::string, std::string>> AddPatches(
    manifest::FileList& list, const std::string& root, const std::string& version,
    const std::map<std::string, std::string>& contents, const std::string& dir,
    std::int64_t archiveSize);

}  // namespace zorvent::release
