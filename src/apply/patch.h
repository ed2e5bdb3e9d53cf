// Files that come as patches: a changed file of a release published file by
// file may come as a patch from an earlier content of it that a folder still
// holds, when that patch is smaller than the file's object. A patch that
// fails in any way gives way to the object.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/file.h"
#include "base/squeeze.h"
#include "manifest/client.h"
#include "manifest/fetch.h"
#include "manifest/filelist.h"

namespace zorvent::apply {

// A patch worth fetching, and the file of a folder it applies to.
struct PatchChoice {
  const manifest::ListPatch* patch = nullptr;
  std::string prev;
};

// The smallest of e's patches that is smaller than its object and whose
// old content one of the folders holds (each: content digest to a file
// with it); none when no patch pays.
std::optional<PatchChoice> ChoosePatch(
    const manifest::ListEntry& e,
    const std::vector<const std::map<std::string, std::string>*>& held);

// Fetches the chosen patch of e into stored, checked against its digest,
// once the old file is known to be small enough to patch.
Result<void> FetchPatch(const Context& ctx, manifest::Client& client, const std::string& listURL,
                        const manifest::ListEntry& e, const PatchChoice& choice,
                        const std::string& stored, const manifest::Policy& allow,
                        const manifest::Progress& progress, file::Ops& ops);

// Applies the fetched patch at stored to the old file, giving the new
// content to out piece by piece, at most e.Size bytes. The caller checks
// what out took against e.
Result<void> ApplyPatch(const manifest::ListEntry& e, const PatchChoice& choice,
                        const std::string& stored, file::Ops& ops, const squeeze::Drain& out);

}  // namespace zorvent::apply
