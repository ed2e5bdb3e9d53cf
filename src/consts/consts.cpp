#include "consts/consts.h"

#include <cstdio>
#include <cstdlib>

#include "base/base64.h"
#include "ui/formats.h"

namespace zorvent::consts {
namespace {

const std::vector<std::string> kKeys = [] {
  std::vector<std::string_view> texts(PublicKeyTexts().begin(), PublicKeyTexts().end());
  DecodedKeys d = DecodeKeys(texts);
  if (d.bad) {
    // A build fault: nothing else may run with keys that cannot verify.
    std::fprintf(stderr, "%s\n", ui::Say(ui::Detail::BadBuiltInKey, {*d.bad}).c_str());
    std::exit(2);
  }
  return d.keys;
}();

}  // namespace

std::string_view ApexDomain() {
  // The build allows nothing but https://<host>[:<port>][/<path>] here.
  const std::string_view host = BaseURL().substr(std::string_view("https://").size());
  return host.substr(0, host.find_first_of(":/"));
}
const std::vector<std::string>& Keys() {
  return kKeys;
}

DecodedKeys DecodeKeys(const std::vector<std::string_view>& texts) {
  DecodedKeys d;
  for (std::string_view t : texts) {
    auto raw = base64::Decode(t);
    if (!raw || raw->size() != 32) {
      d.bad = std::string(t);
      return d;
    }
    d.keys.push_back(std::move(*raw));
  }
  return d;
}

}  // namespace zorvent::consts
