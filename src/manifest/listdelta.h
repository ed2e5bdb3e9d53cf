// A file list expressed against an earlier one: the edits that turn the
// earlier list's entries into the new list's, each dropping a run of the
// earlier entries and putting new ones in their place, written in the list's
// own entry syntax. Published zlib-compressed beside the list as
// "delta-<sha256 of its stored bytes>"; the manifest names each delta by
// that digest (DeltaRef), so the manifest's signature covers it, and the
// delta names both lists by the SHA-256 of their text, so a delta applied to
// any other list, or giving any other list, is refused.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "manifest/filelist.h"

namespace zorvent::manifest {

struct ListEdit {
  std::int64_t At = 0;           // where in the earlier list's entries
  std::int64_t Drop = 0;         // how many of them go
  std::vector<ListEntry> Files;  // what comes in their place

  bool operator==(const ListEdit&) const = default;
};

struct ListDelta {
  std::int64_t Schema = 1;
  std::string Base;             // the SHA-256 of the earlier list's text
  std::string Text;             // the SHA-256 of the new list's text
  std::vector<ListEdit> Edits;  // in the earlier list's order, none overlapping
};

// The SHA-256 of a list's text, as a delta names lists.
std::string TextDigest(std::string_view text);

std::string EncodeListDelta(const ListDelta& delta);

// Reads a delta's text. Any fault is Verify.
Result<ListDelta> DecodeListDelta(std::string_view text);

// The new list's text: the edits applied to base, whose text has the digest
// baseDigest. Refused (Verify) unless the delta is for that list, its edits
// lie in order within it, and the text it gives has the delta's digest.
// With applied, the new list's entries go there too (what decoding the text
// would give), so that the text need not be read again.
Result<std::string> ApplyListDelta(const ListDelta& delta, const FileList& base,
                                   std::string_view baseDigest, FileList* applied = nullptr);

// A delta's URL: its name beside the list.
std::string DeltaURL(std::string_view listURL, std::string_view sha256);

}  // namespace zorvent::manifest
