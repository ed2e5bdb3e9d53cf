// Outside input of the entry point and discovery: argument vectors (split at
// NUL bytes), preferences files, and the macOS preferences tool's output.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/cli.h"
#include "discover/discover.h"
#include "fuzz.h"
#include "ui/lang.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zorvent;
  const std::string_view in(reinterpret_cast<const char*>(data), size);

  std::vector<std::string> argv;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= in.size(); ++i) {
    if (i == in.size() || in[i] == '\0') {
      argv.emplace_back(in.substr(start, i - start));
      start = i + 1;
    }
  }
  const cmd::Parsed p = cmd::Parse(argv);
  // A successful parse never lets --status go with a switch of automatic updates.
  if (!p.error && p.args.Status && p.args.Auto != run::AutoSwitch::None) std::abort();

  const auto got = discover::internal::parsePath(in, "abcdefghijklmnopabcdefghijklmnop");
  if (!got.parsed && !got.path.empty()) std::abort();

  const std::string first = ui::firstAppleLang(in);
  if (first.size() > in.size()) std::abort();
  return 0;
}
