// The lenient record decoder on status-file and release-manifest shapes, and
// the status file's encoder: whatever it is given, an encoded record must
// decode, and text that is valid UTF-8 must come back unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/text.h"
#include "state/status.h"

namespace {

struct Manifest {
  std::string version, minVersion, file, sha256, releasedAt;
  std::int64_t size = 0;
  std::vector<std::string> notes;
};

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

  Manifest m;
  json::Fields fields;
  fields.text("version", m.version)
      .text("minVersion", m.minVersion)
      .text("file", m.file)
      .text("sha256", m.sha256)
      .int64("size", m.size)
      .text("releasedAt", m.releasedAt)
      .texts("notes", m.notes);
  (void)json::DecodeRecord(in, json::Trailing::Ignore, fields);

  state::Status s{.Schema = std::int64_t(size), .ExtVersion = std::string(in)};
  const std::string bytes = state::EncodeStatus(s);
  auto back = state::DecodeStatus(bytes);
  if (!back.found || back.status.Schema != s.Schema) std::abort();
  if (validUTF8(in) && back.status.ExtVersion != in) std::abort();
  return 0;
}
