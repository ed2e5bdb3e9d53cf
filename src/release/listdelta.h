// The file list published also against the recent earlier lists, so that an
// updater that applied one of them fetches only what changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "manifest/filelist.h"
#include "manifest/listdelta.h"
#include "manifest/manifest.h"

namespace zorvent::release {

// How many earlier lists a release is published against.
inline constexpr std::size_t kListDeltas = 3;

// The stored bytes of the contents next holds that base does not, each
// content once: what an updater at base would fetch whole.
std::int64_t ChangedBytes(const manifest::FileList& base, const manifest::FileList& next);

// The edits that turn base into next, fewest entries dropped and put in
// first; none when more than maxEdits entries differ.
std::optional<manifest::ListDelta> MakeListDelta(const manifest::FileList& base,
                                                 const manifest::FileList& next,
                                                 std::size_t maxEdits = 4096);

// The earlier lists (by the SHA-256 of their stored bytes, files/list-<sha>)
// that a release replacing the one of previous (its manifest's text, empty
// when there is none) is published against, newest first: the previous
// release's list, then the lists its deltas were made against, as far as
// they are found in dir; at most kListDeltas.
std::vector<std::string> EarlierLists(const std::string& previous, const std::string& dir);

// Writes into dir (which holds list-<listSha> and the earlier lists) a
// delta of the list against each earlier list, when it is smaller than the
// list itself, and gives a reference for each earlier list found, in the
// order of earlier: with the delta, or with the figures alone.
Result<std::vector<manifest::DeltaRef>> PublishDeltas(const std::string& dir,
                                                      const std::string& listSha,
                                                      const std::vector<std::string>& earlier);

}  // namespace zorvent::release
