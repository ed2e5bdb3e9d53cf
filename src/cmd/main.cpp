// zorvent-updater: updates the Zorvent browser extension in every profile.
#include <iostream>
#include <string>
#include <vector>

#include "cmd/cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return zorvent::cmd::realMain(args, std::cin, std::cout, std::cerr);
}
