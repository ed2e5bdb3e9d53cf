// The release executable on a system that has nothing but the C library: a
// root folder holding the loader and the C library's own files copied from
// this machine, /etc/hosts, the CA bundle and the user's home. No libcurl, no
// libarchive, no OpenSSL, no C++ runtime, no locale files.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "base/text.h"
#include "e2e/jail.h"

namespace zorvent::e2e {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;

// The same file, the same bytes, twice from the same executable.
std::string pack(const std::string& exe, const std::string& out) {
  std::string tarball(text::TrimSpace(OutputOf("sh", {ZORVENT_DIST_SCRIPT, exe, out})));
  EXPECT_TRUE(fs::exists(tarball)) << tarball;
  return tarball;
}

TEST_F(Jailed, ReleaseBuildRunsOnABareSystem) {
  // The tarball: reproducible, and its executable needs the C library alone.
  const std::string a = pack(ZORVENT_E2E_STATIC_EXE, root / "dist-a");
  const std::string b = pack(ZORVENT_E2E_STATIC_EXE, root / "dist-b");
  ASSERT_EQ(ReadFile(a), ReadFile(b)) << "two packings differ";
  const std::string jail = root / "jail";
  fs::create_directories(jail);
  Untar(a, jail);
  ASSERT_TRUE(fs::exists(jail + "/zorvent-updater"));
  const std::set<std::string> needed = Needed(jail + "/zorvent-updater");
  // Nothing but the C library's own parts: the loader and libc (and libm,
  // which clang's link asks for where gcc's does not).
  const std::set<std::string> cLibrary{"libc.so.6", "ld-linux-x86-64.so.2", "libm.so.6"};
  EXPECT_EQ(needed.count("libc.so.6"), 1u);
  for (const std::string& lib : needed) {
    EXPECT_EQ(cLibrary.count(lib), 1u) << lib << " is not part of the C library";
  }

  CopyCLibrary(jail);
  ASSERT_FALSE(fs::exists(jail + "/usr/lib/locale")) << "no locales in the bare system";
  UpdateInside(jail, "/zorvent-updater");
}

}  // namespace
}  // namespace zorvent::e2e
