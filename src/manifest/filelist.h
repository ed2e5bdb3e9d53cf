// The file list of a release published file by file: every entry of the
// archive with its size and SHA-256, and the object that holds its bytes.
// The list is published zlib-compressed; latest.json names it by URL, digest
// and size, so the manifest's signature covers it. Objects are named by the
// digest of their stored bytes and live beside the list.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace zorvent::manifest {

// The largest list as published (compressed), and as inflated.
inline constexpr std::int64_t kMaxFileList = 8388608;
inline constexpr std::int64_t kMaxFileListText = 67108864;

// A patch to a file's content from an earlier content of it (see
// base/patch.h): published beside the objects under PatchName(From, the
// entry's SHA-256); Sha256 and Stored are those of its bytes.
struct ListPatch {
  std::string From;
  std::string Sha256;
  std::int64_t Stored = 0;

  bool operator==(const ListPatch&) const = default;
};

struct ListEntry {
  enum class Type { File, Dir, Other };
  // The name as the archive stores it.
  std::string Path;
  Type Kind = Type::File;
  std::string TypeName;  // "file", "dir", or what else the list says
  std::int64_t Size = 0;
  std::string Sha256;
  bool Exec = false;
  // The object: the SHA-256 of its stored bytes (its name), their size, and
  // whether they are the file's zlib stream rather than the file itself.
  std::string Object;
  std::int64_t Stored = 0;
  bool Zlib = false;
  // Patches from earlier contents, in the list only when there are any
  // (updaters that do not know them pass over the member).
  std::vector<ListPatch> Patches;

  bool operator==(const ListEntry&) const = default;
};

struct FileList {
  std::int64_t Schema = 1;
  std::vector<ListEntry> Entries;
};

// The list's text: one entry per line, members in a fixed order.
std::string EncodeFileList(const FileList& list);

// Reads a list's text. Any fault is Verify.
Result<FileList> DecodeFileList(std::string_view text);

// One entry as the list writes it (an object, no line end), and read back:
// every list that carries entries (the whole list, and the lists expressed
// against an earlier one) writes and reads them through these. Any fault is
// Verify.
std::string EncodeEntry(const ListEntry& e);
Result<ListEntry> DecodeEntry(const json::Value& v);

// A patch's name beside the objects: the two contents' digests.
std::string PatchName(std::string_view from, std::string_view to);

// An object's URL: its name beside the list.
std::string ObjectURL(std::string_view listURL, std::string_view object);

}  // namespace zorvent::manifest
