// A patch as a host could serve it, applied to an old file: applying never
// crashes and never gives more than its bound, and a patch made from two
// files gives back the second.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/patch.h"
#include "fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zorvent;
  // Two bytes give the old file's length (little-endian); it follows them,
  // and the patch is the rest.
  if (size < 2) return 0;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::size_t n = std::size_t(data[0]) | std::size_t(data[1]) << 8;
  in.remove_prefix(2);
  const std::string_view prev = in.substr(0, std::min(n, in.size()));
  const std::string_view rest = in.substr(prev.size());

  constexpr std::int64_t kBound = 1 << 16;
  std::size_t at = 0;
  std::int64_t given = 0;
  const squeeze::Inflated got = patch::Apply(
      [&](char* buf, std::size_t room) -> Result<std::size_t> {
        const std::size_t k = std::min({room, rest.size() - at, std::size_t(97)});
        std::copy_n(rest.data() + at, k, buf);
        at += k;
        return k;
      },
      prev,
      [&given](std::string_view piece) -> Result<void> {
        given += std::int64_t(piece.size());
        return Ok();
      },
      kBound);
  if (given > kBound || got.bytes != given || got.err) std::abort();

  // The rest as the new file of a patch from the old one.
  if (rest.size() <= 4096) {
    const std::string p = patch::Make(prev, rest);
    auto back = patch::ApplyText(p, prev, std::int64_t(rest.size()));
    if (!back.ok() || *back != rest) std::abort();
  }
  return 0;
}
