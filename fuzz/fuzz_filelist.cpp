// A release's file list, as a host could serve it: decoding never crashes,
// a list the checks accept names no entry that could leave the folder, and
// the zlib reader never gives more than its bound.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "apply/extract.h"
#include "apply/files.h"
#include "base/squeeze.h"
#include "fuzz.h"
#include "manifest/filelist.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zorvent;
  const std::string_view in(reinterpret_cast<const char*>(data), size);

  auto list = manifest::DecodeFileList(in);
  if (list.ok()) {
    if (auto root = apply::CheckList(*list); root.ok()) {
      for (const auto& e : list->Entries) {
        // Judged on the name itself, apart from the rule the checks use.
        std::string name(e.Path);
        for (char& c : name) c = c == '\\' ? '/' : c;
        if (name.empty() || name[0] == '/' || name.find(':') != std::string::npos || name == ".." ||
            name.starts_with("../") || name.ends_with("/..") ||
            name.find("/../") != std::string::npos) {
          std::abort();
        }
        const std::string place = apply::EntryPlace(e.Path);
        if (place.empty() || place == ".") std::abort();
      }
    }
  }

  // The same bytes as a zlib stream, read with a small bound.
  auto text = squeeze::InflateText(in, 4096);
  if (text.ok() && text->size() > 4096) std::abort();
  return 0;
}
