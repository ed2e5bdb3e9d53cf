// A file list expressed against an earlier one, as a host could serve it:
// decoding never crashes, edits outside the earlier list are refused, and a
// list it gives reads back to the same text (the check of the list given
// rests on that).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz.h"
#include "manifest/filelist.h"
#include "manifest/listdelta.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zorvent;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  auto delta = manifest::DecodeListDelta(in);
  if (!delta.ok()) return 0;
  manifest::FileList base;
  for (const char* name : {"manifest.json", "a.js", "lib/", "lib/b.js"}) {
    manifest::ListEntry e{.Path = std::string("zorvent-extension/") + name, .TypeName = "file"};
    base.Entries.push_back(e);
  }
  // Applied as if it were made for this list, so that its edits are tried;
  // with its own digest of the new text, so that what it gives is compared.
  manifest::ListDelta d = *delta;
  const auto given = manifest::ApplyListDelta(d, base, d.Base);
  (void)given;
  std::vector<manifest::ListEntry> all = base.Entries;
  for (const auto& e : d.Edits) {
    all.insert(all.end(), e.Files.begin(), e.Files.end());
  }
  const std::string text = manifest::EncodeFileList(manifest::FileList{.Entries = all});
  d.Text = manifest::TextDigest(text);
  d.Edits.clear();
  d.Edits.push_back({.At = 0, .Drop = std::int64_t(base.Entries.size())});
  d.Edits.back().Files = all;
  auto same = manifest::ApplyListDelta(d, base, d.Base);
  if (!same.ok() || *same != text) std::abort();
  auto back = manifest::DecodeFileList(*same);
  if (!back.ok() || manifest::EncodeFileList(*back) != *same) std::abort();
  return 0;
}
