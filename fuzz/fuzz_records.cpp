// The lenient record decoder on status-file and release-manifest shapes, and
// the status file's encoder: whatever it is given, an encoded record must
// decode, and text that is valid UTF-8 must come back unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/text.h"
#include "fuzz.h"
#include "manifest/manifest.h"
#include "state/status.h"

namespace {

bool validUTF8(std::string_view s) {
  while (!s.empty()) {
    auto r = zorvent::text::DecodeRune(s);
    if (r.value == zorvent::text::kRuneError && r.size == 1) return false;
    s.remove_prefix(r.size);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zorvent;
  const std::string_view in(reinterpret_cast<const char*>(data), size);

  (void)state::DecodeStatus(in);

  manifest::ExtRelease ext;
  (void)manifest::Decode(in, ext);

  state::Status s{.Schema = std::int64_t(size), .ExtVersion = std::string(in)};
  const std::string bytes = state::EncodeStatus(s);
  auto back = state::DecodeStatus(bytes);
  if (!back.found || back.status.Schema != s.Schema) std::abort();
  if (validUTF8(in) && back.status.ExtVersion != in) std::abort();
  return 0;
}
