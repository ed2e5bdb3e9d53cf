/*
 * Gives the changed files of a new release patches from the content they had in a few earlier
 * releases. AddPatches rebuilds those releases from the lists in the folder, pairs files by their
 * place below each release's root, then makes or reuses a patch from old content to new. Stored
 * bytes are used once they match the digest in their name, so a damaged leftover costs a patch and
 * not the run. The result is in two parts: patch records added to the caller's list, and the bytes
 * returned for the caller under their names.
 */
#include "release/patches.h"

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

#include "apply/extract.h"
#include "apply/files.h"
#include "apply/version.h"
#include "base/digest.h"
#include "base/file.h"
#include "base/patch.h"
#include "base/path.h"
#include "base/squeeze.h"
#include "release/listdelta.h"

namespace zorvent::release {
namespace {

using manifest::ListEntry;

// An earlier release's list, as the folder holds it.
struct Earlier {
  std::string version;
  manifest::FileList list;
  std::string root;
};

// The content of an object of dir, checked against its name and the entry.
std::optional<std::string> contentOf(const std::string& dir, const ListEntry& e) {
  // The name is the digest of the bytes as stored, so it is checked before inflating; e.Size and
  // e.Sha256 describe the content after it.
  auto stored = file::Read(path::Join({dir, e.Object}));
  if (!stored.ok() || digest::Sha256Hex(*stored) != e.Object) return std::nullopt;
  std::string content = std::move(*stored);
  if (e.Zlib) {
    auto inflated = squeeze::InflateText(content, e.Size);
    if (!inflated.ok()) return std::nullopt;
    content = std::move(*inflated);
  }
  if (std::int64_t(content.size()) != e.Size || digest::Sha256Hex(content) != e.Sha256) {
    return std::nullopt;
  }
  return content;
}

// The release a list of dir is of, when it reads and checks as updaters
// read it.
std::optional<Earlier> readList(const std::string& dir, const std::string& name) {
  auto stored = file::Read(path::Join({dir, name}));
  if (!stored.ok() || "list-" + digest::Sha256Hex(*stored) != name) return std::nullopt;
  auto text = squeeze::InflateText(*stored, manifest::kMaxFileListText);
  if (!text.ok()) return std::nullopt;
  auto list = manifest::DecodeFileList(*text);
  if (!list.ok()) return std::nullopt;
  auto root = apply::CheckList(*list);
  if (!root.ok()) return std::nullopt;
  // The version comes from the manifest.json directly under the root, read through its object. A
  // list without that entry, or whose version comes out empty, yields nothing.
  for (const ListEntry& e : list->Entries) {
    if (apply::EntryPlace(e.Path) != *root + "/manifest.json") continue;
    auto manifest = contentOf(dir, e);
    if (!manifest) return std::nullopt;
    std::string version = apply::VersionOf(*manifest, "").version;
    if (version.empty()) return std::nullopt;
    return Earlier{std::move(version), std::move(*list), std::move(*root)};
  }
  return std::nullopt;
}

// The lists of the kPatchReleases newest versions below version.
std::vector<Earlier> earlierReleases(const std::string& dir, const std::string& version) {
  std::vector<Earlier> all;
  auto names = file::List(dir);
  if (!names.ok()) return all;
  // Sorting by name first makes the later stable sort repeatable: lists of equal version stay in
  // name order, whatever order the folder gave.
  std::sort(names->begin(), names->end());
  for (const std::string& name : *names) {
    if (!name.starts_with("list-")) continue;
    auto got = readList(dir, name);
    if (got && apply::CompareVersions(got->version, version) < 0) all.push_back(std::move(*got));
  }
  std::stable_sort(all.begin(), all.end(), [](const Earlier& a, const Earlier& b) {
    return apply::CompareVersions(a.version, b.version) > 0;
  });
  std::vector<Earlier> kept;
  std::set<std::string> versions;
  for (Earlier& e : all) {
    // Counts distinct versions, not lists, so two lists of one version both stay. With versions 5,
    // 4, 4, 3, 2 the set is full after 3, and 2 ends the loop.
    if (versions.count(e.version) == 0 && versions.size() == kPatchReleases) break;
    versions.insert(e.version);
    kept.push_back(std::move(e));
  }
  return kept;
}

// The patch's bytes: the one dir already holds when it still makes next
// from prev, else a new one.
std::string patchOf(const std::string& dir, const std::string& name, const std::string& prev,
                    const std::string& next) {
  if (auto had = file::Read(path::Join({dir, name})); had.ok()) {
    auto made = patch::ApplyText(*had, prev, std::int64_t(next.size()));
    if (made.ok() && *made == next) return std::move(*had);
  }
  return patch::Make(prev, next);
}

}  // namespace

Result<std::map<std::string, std::string>> AddPatches(
    manifest::FileList& list, const std::string& root, const std::string& version,
    const std::map<std::string, std::string>& contents, const std::string& dir,
    std::int64_t archiveSize) {
  std::map<std::string, std::string> out;
  // Owns the entries that places points into, so it must outlive places and stay unchanged.
  const std::vector<Earlier> earlier = earlierReleases(dir, version);
  if (earlier.empty()) return out;
  // Each earlier release's files by their place in the release root (none
  // for a release the archive would serve).
  std::vector<std::map<std::string, const ListEntry*>> places(earlier.size());
  for (std::size_t i = 0; i < earlier.size(); ++i) {
    // A release over the limit keeps an empty map at its index, so the lookups below just miss it.
    if (ChangedBytes(earlier[i].list, list) > apply::FilesShareLimit(archiveSize)) continue;
    for (const ListEntry& e : earlier[i].list.Entries) {
      if (e.Kind != ListEntry::Type::File) continue;
      const std::string key = apply::EntryPlace(e.Path);
      if (key.starts_with(earlier[i].root + "/")) {
        // The key drops the release's own root, so files still pair up when the top folders
        // differ: app-1/js/a.js and app-2/js/a.js both become js/a.js.
        places[i].emplace(key.substr(earlier[i].root.size() + 1), &e);
      }
    }
  }
  for (ListEntry& e : list.Entries) {
    if (e.Kind != ListEntry::Type::File) continue;
    auto next = contents.find(e.Sha256);
    if (next == contents.end()) continue;
    const std::string key = apply::EntryPlace(e.Path);
    if (!key.starts_with(root + "/")) continue;
    const std::string place = key.substr(root.size() + 1);
    std::set<std::string> tried;
    for (const auto& files : places) {
      auto was = files.find(place);
      if (was == files.end()) continue;
      const ListEntry& old = *was->second;
      // Skips unchanged content, old content over the size bound, and a digest already tried: a
      // file that was the same in two earlier releases would give the same patch name twice.
      if (old.Sha256 == e.Sha256 || old.Size > patch::kMaxPatched ||
          !tried.insert(old.Sha256).second) {
        continue;
      }
      auto prev = contentOf(dir, old);
      if (!prev) continue;
      const std::string name = manifest::PatchName(old.Sha256, e.Sha256);
      std::string bytes = patchOf(dir, name, *prev, next->second);
      // A patch no smaller than the object is never worth fetching.
      if (std::int64_t(bytes.size()) >= e.Stored) continue;
      e.Patches.push_back({.From = old.Sha256,
                           .Sha256 = digest::Sha256Hex(bytes),
                           .Stored = std::int64_t(bytes.size())});
      out.emplace(name, std::move(bytes));
    }
  }
  return out;
}

}  // namespace zorvent::release
