// ReadVersion's judgement of arbitrary manifest bytes, and version comparison
// of arbitrary texts, which must be antisymmetric.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "apply/version.h"
#include "consts/consts.h"
#include "fuzz.h"

// Uses the same bytes twice, whole as a manifest and split at the first newline as two versions,
// and aborts when a result breaks a rule.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zorvent;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  auto got = apply::VersionOf(in, consts::IdentityFragment());
  if (!got.zorvent && !got.version.empty()) std::abort();

  const std::size_t cut = in.find('\n');
  // Without a newline, a is the whole input and b is empty; "1.2\n1.10" gives "1.2" and "1.10".
  const std::string_view a = in.substr(0, cut);
  const std::string_view b =
      cut == std::string_view::npos ? std::string_view() : in.substr(cut + 1);
  // The sizes must match too: 1 one way needs exactly -1 the other.
  if (apply::CompareVersions(a, b) != -apply::CompareVersions(b, a)) std::abort();
  if (apply::CompareVersions(a, a) != 0) std::abort();
  return 0;
}
