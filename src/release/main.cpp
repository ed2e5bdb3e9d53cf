// zorvent-release: keys, signatures and release documents for a maker.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "release/cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  zorvent::release::Env env;
  env.Getenv = [](std::string_view name) {
    const char* v = std::getenv(std::string(name).c_str());
    return v != nullptr ? std::string(v) : std::string();
  };
  return zorvent::release::Main(args, std::cout, std::cerr, std::move(env));
}
