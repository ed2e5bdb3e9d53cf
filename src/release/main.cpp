// zorvent-release: keys, signatures and release documents for a maker.
#include <iostream>
#include <string>
#include <vector>

#include "base/process.h"
#include "release/cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  zorvent::release::Env env;
  env.Getenv = zorvent::process::Getenv;
  return zorvent::release::Main(args, std::cout, std::cerr, std::move(env));
}
