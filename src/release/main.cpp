// zorvent-release: keys, signatures and release documents for a maker.
#include <chrono>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "base/platform/console.h"
#include "base/platform/environment.h"
#include "consts/consts.h"
#include "release/cli.h"

namespace {

// Fills the Env with the real environment, clock, sleep and the build's keys, then hands over the
// standard streams; Main's result becomes the exit status of the process.
int run(const std::vector<std::string>& args) {
  zorvent::console::UseUTF8();
  zorvent::release::Env env;
  env.Getenv = zorvent::env::Get;
  env.Now = [] { return std::chrono::system_clock::now(); };
  env.Sleep = [](std::chrono::milliseconds w) { std::this_thread::sleep_for(w); };
  env.Keys = zorvent::consts::Keys();
  return zorvent::release::Main(args, std::cout, std::cerr, std::move(env));
}

}  // namespace

#if defined(_WIN32)
int wmain(int argc, wchar_t** argv);
int wmain(int argc, wchar_t** argv) {
  return run(zorvent::env::WideArguments(argc, argv));
}
#else
int main(int argc, char** argv) {
  // Starting at argv + 1 leaves out the program's name: "zorvent-release keys show" gives the two
  // words keys and show.
  return run(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
