// Key set documents and their signature files from the release server:
// ParseKeySet never crashes and what it accepts it writes back as the same
// set; Follow never accepts a set its signatures do not carry, and Signers
// never names a key it was not given.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz.h"
#include "manifest/keyset.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zorvent;
  const std::string_view in(reinterpret_cast<const char*>(data), size);

  auto set = manifest::ParseKeySet(in);
  if (set.ok()) {
    auto again = manifest::ParseKeySet(manifest::EncodeKeySet(*set));
    if (!again.ok() || !(*again == *set)) std::abort();
    for (manifest::Role r :
         {manifest::Role::Root, manifest::Role::Release, manifest::Role::Updater}) {
      const manifest::KeyRole& role = set->of(r);
      if (role.keys.empty() || role.threshold < 1 ||
          std::size_t(role.threshold) > role.keys.size()) {
        std::abort();
      }
    }
  }

  // The input split into a document and a signature file, against fixed keys
  // that signed nothing: nothing may follow and no key may be named.
  static const std::vector<std::string> keys{std::string(32, '\x01'), std::string(32, '\x02')};
  const std::size_t cut = in.find('\0');
  const std::string_view doc = in.substr(0, cut), sigs = cut == in.npos ? "" : in.substr(cut + 1);
  manifest::KeySet held = manifest::ImpliedSet(keys);
  if (manifest::Follow(held, doc, sigs).ok()) std::abort();
  if (auto who = manifest::Signers(doc, sigs, keys); who.ok()) {
    for (const std::string& k : *who) {
      if (std::find(keys.begin(), keys.end(), k) == keys.end()) std::abort();
    }
  }
  (void)manifest::PointerOf(in);
  return 0;
}
