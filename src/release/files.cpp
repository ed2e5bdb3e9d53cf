/*
 * Turns a release archive into objects that can be fetched one at a time. PublishFiles reads the
 * whole archive into a Listing held in memory, has the updater's own check pass the list, then
 * unpacks the archive into scratch and compares the two trees. If the release states its version,
 * patches are added to the list and to the objects, and the list is checked again. Writing the
 * objects comes last, with the list after them, so the comparison must succeed before writeObjects
 * runs.
 */
#include "release/files.h"

#include <fmt/format.h>

#include <map>
#include <set>

#include "apply/apply.h"
#include "apply/extract.h"
#include "apply/files.h"
#include "apply/version.h"
#include "base/archive.h"
#include "base/digest.h"
#include "base/file.h"
#include "base/patch.h"
#include "base/path.h"
#include "base/squeeze.h"
#include "base/text.h"
#include "manifest/filelist.h"
#include "manifest/manifest.h"
#include "release/make.h"
#include "release/patches.h"
#include "ui/formats.h"
#include "ui/toolkit.h"

namespace zorvent::release {
namespace {

Error differs(std::string_view name) {
  return Error::Wrap(Kind::Verify, ui::Tool("listDiffers", {text::Quote(name)}));
}

// Whether the unpacked tree at dir (the release root) holds exactly the
// list's entries under root: the same files with the same bytes, and no
// folder the list does not name or imply.
Result<void> agree(const std::map<std::string, const manifest::ListEntry*>& entries,
                   const std::set<std::string>& folders, const std::string& dir,
                   const std::string& rel, std::size_t& files) {
  // The walk goes from disk to list only: it finds what is on disk but not listed, never the
  // reverse. The caller closes that gap by comparing the count left in files.
  for (const std::string& name : ZV_TRY(file::List(dir))) {
    // Keys are relative to the release root and joined with a slash: "bin" at the top, then
    // "bin/tool" one level down.
    const std::string key = rel.empty() ? name : rel + "/" + name;
    const std::string p = path::Join({dir, name});
    // Links are not followed, so a link shows up as a link and fails the Regular test below
    // instead of passing as its target.
    const file::Info st = ZV_TRY(file::Stat(p, file::Links::NoFollow));
    if (st.type == file::Type::Directory) {
      if (folders.count(key) == 0) return differs(key);
      ZV_TRY(agree(entries, folders, p, key, files));
      continue;
    }
    auto it = entries.find(key);
    // The size is compared before the file is read, so a wrong length is refused without hashing.
    if (st.type != file::Type::Regular || it == entries.end() ||
        it->second->Kind != manifest::ListEntry::Type::File || it->second->Size != st.size) {
      return differs(key);
    }
    const std::string content = ZV_TRY(file::Read(p));
    if (digest::Sha256Hex(content) != it->second->Sha256) return differs(key);
    ++files;
  }
  return Ok();
}

// The archive as a file list, the stored bytes of each distinct content by
// their digest (and of each patch by its name), and the contents small
// enough to patch.
struct Listing {
  manifest::FileList list;
  // The key is the digest of the bytes as stored, compressed or not, while contents below is keyed
  // by the digest of the unpacked bytes. The two digests differ for a compressed file.
  std::map<std::string, std::string> objects;
  std::map<std::string, std::string> contents;
};

Result<Listing> listArchive(const std::string& archivePath) {
  auto opened = archive::Reader::Open(archivePath, archive::Format::Zip);
  if (!opened.ok()) return ui::Fail(Kind::Verify, ui::Detail::ZipOpen, {opened.error().text()});
  archive::Reader reader = std::move(*opened);
  Listing got;
  std::int64_t total = 0;
  for (;;) {
    auto next = reader.Next();
    if (!next.ok()) return ui::Fail(Kind::Verify, ui::Detail::ZipRead, {next.error().text()});
    // An empty result without an error marks the end of the archive.
    if (!*next) break;
    const archive::Entry& en = **next;
    manifest::ListEntry e{.Path = en.name};
    if (en.type == archive::Type::Directory) {
      e.Kind = manifest::ListEntry::Type::Dir;
      got.list.Entries.push_back(std::move(e));
      continue;
    }
    if (en.type == archive::Type::Link) {
      return ui::Fail(Kind::Verify, ui::Detail::ZipLink, {en.stored});
    }
    if (en.type != archive::Type::File) {
      return ui::Fail(Kind::Verify, ui::Detail::ZipNotFile, {en.stored});
    }
    std::string content;
    // Each copy gets only what is left of the limit for the whole archive. Were the limit 100 with
    // 70 already unpacked, an entry of 40 bytes would be refused below, since 40 > 30.
    const archive::Copied c = reader.Copy(
        apply::kUnpackLimit - total, {.open = [] { return Ok(); },
                                      .write = [&content](std::string_view piece) -> Result<void> {
                                        content.append(piece);
                                        return Ok();
                                      }});
    if (c.refused) return Error::Wrap(Kind::Verify, *c.refused);
    if (c.readError) {
      return ui::Fail(Kind::Verify, ui::Detail::UnpackFailed, {en.stored, *c.readError});
    }
    if (c.bytes > apply::kUnpackLimit - total) {
      return ui::Fail(Kind::Verify, ui::Detail::UnpackedTooLarge);
    }
    total += c.bytes;
    e.Size = std::int64_t(content.size());
    e.Sha256 = digest::Sha256Hex(content);
    // One execute bit is enough, whether owner, group or other: 0755 gives true, 0644 false.
    e.Exec = (en.mode & 0111) != 0;
    // A copy is kept here because content is still needed for compressing and may be moved from
    // below.
    if (e.Size <= patch::kMaxPatched) got.contents.emplace(e.Sha256, content);
    std::string stored = squeeze::Deflate(content);
    // Compression must save at least one byte; on equal sizes the plain bytes are stored and Zlib
    // stays false.
    e.Zlib = stored.size() < content.size();
    if (!e.Zlib) stored = std::move(content);
    e.Object = digest::Sha256Hex(stored);
    // The size must be taken before the next line moves stored away.
    e.Stored = std::int64_t(stored.size());
    // Files with equal content give the same object name, so the second emplace changes nothing
    // and both entries point to one object.
    got.objects.emplace(e.Object, std::move(stored));
    got.list.Entries.push_back(std::move(e));
  }
  return got;
}

// The list must describe exactly what the updater's extraction of the
// archive gives (unpacked into scratch): the top folder root, its files with
// their bytes, and no other folder.
Result<void> agreeWithExtraction(const manifest::FileList& list, const std::string& root,
                                 const std::string& archivePath, const std::string& scratch) {
  const std::string unpacked =
      ZV_TRY(apply::Extract(archivePath, path::Join({scratch, "x"}), file::OS()));
  // The name of the unpacked top folder must be the root that CheckList found in the list.
  if (path::Base(unpacked) != root) return differs(root);
  std::map<std::string, const manifest::ListEntry*> entries;
  std::set<std::string> folders;
  std::size_t listed = 0;
  for (const manifest::ListEntry& e : list.Entries) {
    const std::string key = apply::EntryPlace(e.Path);
    // Entries not below root, the root folder's own entry among them, take no part in the
    // comparison.
    if (!key.starts_with(root + "/")) continue;
    const std::string rel = key.substr(root.size() + 1);
    // The map points into list.Entries, so the list must not change while entries is in use. For
    // two files at one place the map keeps the first, but listed counts both, so the count at the
    // end refuses them.
    entries.emplace(rel, &e);
    if (e.Kind == manifest::ListEntry::Type::Dir) folders.insert(rel);
    listed += e.Kind == manifest::ListEntry::Type::File;
    // Archives may leave out entries for parent folders, so each is derived from the path:
    // "a/b/c.txt" adds "a" and "a/b".
    for (auto slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1)) {
      folders.insert(rel.substr(0, slash));
    }
  }
  std::size_t found = 0;
  ZV_TRY(agree(entries, folders, unpacked, "", found));
  // Every file found was matched to an entry, so a lower count means a listed file is absent from
  // the tree.
  if (found != listed) return differs(root);
  return Ok();
}

// Objects first, then the list: a host that publishes in this order never
// serves a list whose objects are missing. An object already there with its
// bytes is left as it is. Gives the list's reference under base.
Result<manifest::Asset> writeObjects(const Listing& listing, const std::string& dir,
                                     const std::string& base) {
  ZV_TRY(file::MkdirAll(dir, 0755));
  for (const auto& [name, bytes] : listing.objects) {
    const std::string p = path::Join({dir, name});
    // A file that cannot be read, or that holds other bytes, is written anew.
    if (auto had = file::Read(p); had.ok() && (*had == bytes || digest::Sha256Hex(*had) == name)) {
      continue;
    }
    ZV_TRY(file::ReplaceAtomic(p, [&bytes = bytes] { return bytes; }));
  }
  const std::string stored = squeeze::Deflate(manifest::EncodeFileList(listing.list));
  // The name comes from the digest of the compressed list, so lists of different releases can
  // stand side by side in dir.
  const std::string sha = digest::Sha256Hex(stored);
  ZV_TRY(file::ReplaceAtomic(path::Join({dir, "list-" + sha}), [&stored] { return stored; }));
  return manifest::Asset{
      .URL = base + "/list-" + sha, .Sha256 = sha, .Size = std::int64_t(stored.size())};
}

}  // namespace

Result<manifest::Asset> PublishFiles(const std::string& archivePath, const std::string& url,
                                     const std::string& dir, const std::string& scratch) {
  ZV_TRY(AllowedURL("--files-url " + url, url));
  // Trailing slashes go, so that joining "/list-" gives exactly one.
  std::string base = url;
  while (base.ends_with('/')) base.pop_back();
  Listing listing = ZV_TRY(listArchive(archivePath));
  const std::string root = ZV_TRY(apply::CheckList(listing.list));
  ZV_TRY(agreeWithExtraction(listing.list, root, archivePath, scratch));
  // The version is read from the manifest.json directly under root. It stays empty when that file
  // is absent, states no version, or is larger than kMaxPatched and so not in contents; the
  // release is then published without patches.
  std::string version;
  for (const manifest::ListEntry& e : listing.list.Entries) {
    if (apply::EntryPlace(e.Path) != root + "/manifest.json") continue;
    if (auto c = listing.contents.find(e.Sha256); c != listing.contents.end()) {
      version = apply::VersionOf(c->second, "").version;
    }
  }
  if (!version.empty()) {
    const auto archive = ZV_TRY(file::Stat(archivePath, file::Links::Follow));
    auto patches =
        ZV_TRY(AddPatches(listing.list, root, version, listing.contents, dir, archive.size));
    // The first check saw the list without its patches, so the changed list has to pass again.
    ZV_TRY(apply::CheckList(listing.list));
    // Patches join the objects so that writeObjects puts them in place before the list that names
    // them.
    listing.objects.merge(patches);
  }
  return writeObjects(listing, dir, base);
}

}  // namespace zorvent::release
