// Arbitrary bytes as the downloaded archive: Extract never crashes and never
// writes outside the destination folder it was given.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "apply/extract.h"
#include "fuzz.h"

namespace fs = std::filesystem;

namespace {

// One scratch folder for the whole run: the archive and a sibling marker
// beside the destination, which an escaping entry would disturb.
struct Scratch {
  Scratch() {
    char tmpl[] = "/tmp/zorvent-fuzz-XXXXXX";
    root = ::mkdtemp(tmpl);
  }
  ~Scratch() { fs::remove_all(root); }
  fs::path root;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Scratch scratch;
  const fs::path archive = scratch.root / "a.zip";
  const fs::path dest = scratch.root / "d" / "out";
  fs::remove_all(scratch.root / "d");
  if (FILE* f = std::fopen(archive.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  (void)zorvent::apply::Extract(archive.string(), dest.string(), zorvent::file::OS());
  // Nothing but the archive, and below "d" nothing but "out".
  for (const auto& e : fs::directory_iterator(scratch.root)) {
    const auto name = e.path().filename().string();
    if (name != "a.zip" && name != "d") std::abort();
  }
  if (fs::exists(scratch.root / "d")) {
    for (const auto& e : fs::directory_iterator(scratch.root / "d")) {
      if (e.path().filename() != "out") std::abort();
    }
  }
  return 0;
}
