// Updates from a release published file by file: the list is checked as
// extraction checks an archive, the files a folder already holds are reused,
// only the missing ones are fetched, and what each folder's new tree changes
// is built in the work folder as unpacking the archive would leave it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "apply/apply.h"
#include "apply/digests.h"
#include "manifest/filelist.h"

namespace zorvent::apply {

// Checks every entry as extraction checks an archive's (its name by
// EntryPlace, no link or other kind, within the unpacked-size bound) and
// more: no name twice, no two names that differ in letter case only, no file
// that is also a folder of another entry, digests well formed and an object
// that is the file itself when it is not compressed. Gives the release root
// within the list ("zorvent-extension", else "calderin-extension"): the
// first whose manifest.json is a file of the list. Failures are Verify.
Result<std::string> CheckList(const manifest::FileList& list);

// How many objects are fetched at the same time, each over a kept-alive
// connection of its own.
inline constexpr std::size_t kLanes = 3;

// The changed bytes (as the release names them for the list kept) up to
// which one connection carries the objects: making the others would cost
// more bytes and time than they save.
inline constexpr std::int64_t kOneConnectionChange = 512 * 1024;

// How many of a folder's files are hashed at the same time, when the pass
// has more than one lane.
inline constexpr std::size_t kHashLanes = 4;

// How many of a folder's files a pass hashes, copies or removes at a time:
// kHashLanes, one with an executor.
std::size_t HashLanesOf(const Options& options);

// A pass's lanes: options.Lanes, kLanes when 0. With more than one, the pass
// also reads the folders and stages their backups while the release is on
// its way; with one, its file operations come in one order.
std::size_t LanesOf(const Options& options);

// The missing bytes beyond which a pass takes the whole archive instead:
// half the archive's size.
std::int64_t FilesShareLimit(std::int64_t archiveSize);

// Whether fetching file by file gives way to the archive when the missing
// bytes pass FilesShareLimit (an update), or never (the maker's check, which
// fetches every object).
enum class Share { Limited, Unlimited };

// What a per-file fetch gave: each target's release root, in order, and how
// the release came.
struct Fetched {
  WorkFolder Work;  // holds the roots
  std::vector<std::string> Roots;
  std::int64_t Bytes = 0;       // the list's and the objects' stored bytes
  std::size_t Objects = 0;      // objects fetched
  std::size_t Connections = 0;  // connections they came over, the list's among them
  std::size_t Patches = 0;      // objects made from patches instead
  // Why a patch gave way to its whole object, one line each.
  std::vector<std::string> Notes;
  // Each target's record once its overwrite has succeeded: the files it
  // leaves as they are, as they were seen (no backup's yet). None when the
  // time the pass began could not be had.
  std::vector<DigestRecord> Records;
};

// The log line of a per-file update: how the release came (the patches
// named only when there were any).
std::string FetchedLine(const Fetched& f);

// Fetches the release's file list and the objects the targets lack, and
// builds in data/work, for each target, the files of its new tree that it
// does not already hold at their place, and manifest.json; gives each
// target's release root for Overwrite. Nothing outside the work folder
// changes; the work folder goes when the result does, or at once on failure.
Result<Fetched> FetchFiles(const Context& ctx, manifest::Client& client,
                           const manifest::ExtRelease& release,
                           const std::vector<std::string>& targets, const std::string& dataDir,
                           const Options& options, Share share = Share::Limited);

}  // namespace zorvent::apply
