// The file list fetched small: expressed against the list this data folder
// last took, when the release publishes the list so and names a delta made
// against that one; and the archive taken at once when the manifest's
// figures say that the list and the changed files would not pay.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "apply/apply.h"
#include "base/lanes.h"
#include "manifest/filelist.h"
#include "manifest/listdelta.h"
#include "manifest/manifest.h"

namespace zorvent::apply {

// The last list taken, kept in the data folder as "filelist" (its text,
// zlib-compressed): known by the digest of its text, computed as it is
// read; its entries are read only when a delta is to be applied to them (the
// list that gives is checked as a fetched list is).
struct LastList {
  std::string Digest;
  std::string Text;
};

std::string LastListPath(const std::string& dataDir);

// The kept list; none when there is none or it cannot be read.
std::optional<LastList> ReadLastList(const std::string& dataDir, file::Ops& ops);

// Keeps a list's text as the last one taken. A list not kept only means that
// the next release's list comes whole.
void KeepLastList(const std::string& dataDir, std::string_view text, file::Ops& ops);

// The reference the release names for the kept list (with a delta, or with
// the figures alone); none when it names none for it.
const manifest::DeltaRef* DeltaFor(const manifest::ExtRelease& release, const LastList* last);

// Why the list would not pay, from the manifest's figures alone, when they
// say so: the changed files' stored bytes pass FilesShareLimit, or with the
// list's bytes the archive's size. The figures are those of the reference
// for the kept list (its delta's size, else the whole list's), else the
// whole list's size with the fewest changed bytes of any reference (the
// change from the nearest earlier release).
std::optional<std::string> ListWouldNotPay(const manifest::ExtRelease& release,
                                           const manifest::DeltaRef* delta);

// The kept list's entries, read on a lane of their own from the moment the
// pass knows that it will apply a delta to them (with one lane, when asked
// for: reading them touches no file).
class KeptEntries {
 public:
  KeptEntries(const LastList& last, const Options& options);
  KeptEntries(const KeptEntries&) = delete;
  KeptEntries& operator=(const KeptEntries&) = delete;
  // Waits for them.
  const Result<manifest::FileList>& Get();
  // The kept list they are read from.
  const LastList& Last() const { return last_; }

 private:
  const LastList& last_;
  std::optional<Result<manifest::FileList>> list_;
  lanes::Group reading_;
};

// Fetches the delta into work, checks it against the manifest's digest and
// applies it to the kept list's entries; gives the new list's text, and its
// entries in applied. Refused when the kept list cannot be read.
Result<std::string> FetchDelta(const Context& ctx, manifest::Client& client,
                               const manifest::DeltaRef& delta, const std::string& listURL,
                               KeptEntries& entries, const std::string& work,
                               const Options& options, file::Ops& ops, manifest::FileList& applied);

}  // namespace zorvent::apply
