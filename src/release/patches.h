// Patches for a release published file by file: for each file that changed
// since one of the last few releases published into the same folder, a
// patch from that release's content to this one's (base/patch.h), named by
// the two contents' digests, when it is smaller than the file's object.
#pragma once

#include <cstddef>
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
// enough to patch) from the lists and objects already in dir; gives the
// patches' bytes by their names. A patch already in dir that still makes
// its file is kept as it is (earlier lists name its digest). An earlier list
// or object that cannot be read, or does not match its name, adds nothing.
Result<std::map<std::string, std::string>> AddPatches(
    manifest::FileList& list, const std::string& root, const std::string& version,
    const std::map<std::string, std::string>& contents, const std::string& dir);

}  // namespace zorvent::release
