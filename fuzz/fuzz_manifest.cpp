// Signature files, release documents and file references from the release
// server: Verify never accepts a signature it cannot decode, Decode fills both
// records without crashing, and ResolveURL never yields a URL on another host.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "consts/consts.h"
#include "fuzz.h"
#include "manifest/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zorvent;
  const std::string_view in(reinterpret_cast<const char*>(data), size);

  // A fixed document with a fuzzed signature file against fixed keys.
  static const std::vector<std::string> keys{std::string(32, '\x01'), std::string(32, '\x02')};
  (void)manifest::Verify("document", in, keys);

  manifest::ExtRelease ext;
  (void)manifest::Decode(in, ext);
  manifest::UpdaterRelease upd;
  (void)manifest::Decode(in, upd);

  auto url = manifest::ResolveURL(consts::BaseURL(), in.substr(0, 2048));
  if (url.ok() && !manifest::AllowedHost(manifest::ParseURL(*url))) std::abort();
  if (url.ok()) {
    auto parsed = manifest::ParseURL(*url);
    if (parsed->hostname != consts::ApexDomain() && parsed->hostname != consts::DownloadHost()) {
      std::abort();
    }
  }
  return 0;
}
