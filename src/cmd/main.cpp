// zorvent-updater: updates the Zorvent browser extension in every profile.
#include <iostream>
#include <string>
#include <vector>

#include "base/platform/console.h"
#include "base/platform/environment.h"
#include "cmd/cli.h"

namespace {

int run(const std::vector<std::string>& args) {
  zorvent::console::UseUTF8();
  return zorvent::cmd::realMain(args, std::cin, std::cout, std::cerr);
}

}  // namespace

#if defined(_WIN32)
// Windows hands the arguments over in UTF-16; everything above speaks UTF-8.
int wmain(int argc, wchar_t** argv);
int wmain(int argc, wchar_t** argv) {
  return run(zorvent::env::WideArguments(argc, argv));
}
#else
int main(int argc, char** argv) {
  return run(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
