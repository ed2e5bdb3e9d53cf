// The release files cross-built with zig, on the systems they are for, as far
// as this machine can be those systems: the Linux amd64 build in a Debian 11
// root (glibc 2.31) and on a bare C library, the Linux arm64 build under
// qemu-user with Debian's arm64 C library, and the macOS build read apart
// (slices, libraries, oldest macOS, signature, bundle). Started by
// make test-unix, not by ctest:
//   ZORVENT_CROSS_DIST=<folder of the release files built with the test key>
//   ZORVENT_DEBIAN11_ROOT=<root made by tests/e2e/debian-root.sh> cross_e2e_test
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include "base/archive.h"
#include "base/platform/process.h"
#include "base/text.h"
#include "consts/consts.h"
#include "e2e/jail.h"

namespace zorvent::e2e {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? v : "";
}

// The release file of this name in the cross build's folder.
std::string asset(const std::string& name) {
  const std::string dist = env("ZORVENT_CROSS_DIST");
  EXPECT_FALSE(dist.empty()) << "ZORVENT_CROSS_DIST must be set";
  const std::string p = dist + "/" + name;
  EXPECT_TRUE(fs::exists(p)) << p;
  return p;
}

std::string updaterAsset(const std::string& platform, const std::string& ext) {
  return asset("zorvent-updater-" + std::string(consts::Version()) + "-" + platform + ext);
}

// What a glibc 2.17 build may ask for: the loader and the C library's own
// parts, which glibc before 2.34 kept in several files.
void needsTheCLibraryAlone(const std::string& exe, const std::string& loader) {
  const std::set<std::string> cLibrary{"libc.so.6",  loader,      "libpthread.so.0",
                                       "libdl.so.2", "libm.so.6", "librt.so.1"};
  const std::set<std::string> needed = Needed(exe);
  EXPECT_EQ(needed.count("libc.so.6"), 1u);
  for (const std::string& lib : needed) {
    EXPECT_EQ(cLibrary.count(lib), 1u) << lib << " is not part of the C library";
  }
  EXPECT_EQ(NewestGlibc(exe), "GLIBC_2.17") << "no symbol newer than glibc 2.17";
}

TEST_F(Jailed, LinuxAmd64OnDebian11) {
  const std::string debian = env("ZORVENT_DEBIAN11_ROOT");
  ASSERT_TRUE(fs::exists(debian + "/usr/lib/x86_64-linux-gnu/libc.so.6")) << debian;
  const std::string jail = root / "debian11";
  // A copy of links: the shared root itself stays as it was made.
  OutputOf("cp", {"-al", debian, jail});
  Untar(updaterAsset("linux-amd64", ".tar.gz"), jail);
  needsTheCLibraryAlone(jail + "/zorvent-updater", "ld-linux-x86-64.so.2");
  UpdateInside(jail, "/zorvent-updater");
}

TEST_F(Jailed, LinuxAmd64OnABareSystem) {
  const std::string jail = root / "bare";
  Untar(updaterAsset("linux-amd64", ".tar.gz"), jail);
  CopyCLibrary(jail);
  UpdateInside(jail, "/zorvent-updater");
}

TEST_F(Jailed, LinuxArm64UnderQemu) {
  const std::string jail = root / "arm64";
  Untar(updaterAsset("linux-arm64", ".tar.gz"), jail);
  const std::string exe = jail + "/zorvent-updater";
  EXPECT_NE(OutputOf("readelf", {"-h", exe}).find("AArch64"), std::string::npos);
  needsTheCLibraryAlone(exe, "ld-linux-aarch64.so.1");
  // Debian's arm64 C library, where an arm64 system keeps it, and the
  // emulator (a static program) beside the executable.
  for (const auto& e : fs::directory_iterator("/usr/aarch64-linux-gnu/lib")) {
    if (e.path().filename().string().find(".so") == std::string::npos) continue;
    fs::create_directories(jail + "/lib");
    fs::copy(e.path(), jail + "/lib/" + e.path().filename().string(),
             fs::copy_options::copy_symlinks | fs::copy_options::overwrite_existing);
  }
  fs::copy_file("/usr/bin/qemu-aarch64-static", jail + "/qemu-aarch64-static");
  UpdateInside(jail, "/zorvent-updater", {"/qemu-aarch64-static"});
}

// Every entry of a ZIP with its data.
std::map<std::string, std::pair<std::string, unsigned>> entriesOf(const std::string& zip) {
  std::map<std::string, std::pair<std::string, unsigned>> out;
  auto opened = archive::Reader::Open(zip, archive::Format::Zip);
  EXPECT_TRUE(opened.ok());
  if (!opened.ok()) return out;
  archive::Reader reader = std::move(*opened);
  for (;;) {
    auto next = reader.Next();
    EXPECT_TRUE(next.ok());
    if (!next.ok() || !*next) break;
    const archive::Entry e = **next;
    std::string data;
    (void)reader.Copy(std::int64_t(1) << 28,
                      {.open = [] { return Ok(); },
                       .write = [&data](std::string_view chunk) -> Result<void> {
                         data.append(chunk);
                         return Ok();
                       }});
    out[e.name] = {data, e.mode & 0777};
  }
  return out;
}

TEST_F(Jailed, MacBundleAsTheSelfUpdateTakesIt) {
  const std::string zip = updaterAsset("darwin-universal", ".zip");
  const auto entries = entriesOf(zip);
  const std::string app = "Zorvent Updater.app/Contents/";
  ASSERT_EQ(entries.count(app + "MacOS/zorvent-updater"), 1u);
  ASSERT_EQ(entries.count(app + "Info.plist"), 1u);
  EXPECT_EQ(entries.at(app + "MacOS/zorvent-updater").second, 0755u);
  const std::string plist = entries.at(app + "Info.plist").first;
  EXPECT_NE(plist.find("<key>CFBundleShortVersionString</key>\n\t<string>" +
                       std::string(consts::Version()) + "</string>"),
            std::string::npos)
      << plist;
  EXPECT_NE(plist.find("<string>zorvent-updater</string>"), std::string::npos);

  const std::string exe = root / "zorvent-updater";
  testing::WriteFile(exe, entries.at(app + "MacOS/zorvent-updater").first);
  const std::string lipo = "/usr/lib/llvm-14/bin/llvm-lipo";
  EXPECT_EQ(text::TrimSpace(OutputOf(lipo, {"-archs", exe})), "x86_64 arm64");
  for (const char* arch : {"arm64", "x86_64"}) {
    SCOPED_TRACE(arch);
    // Only the system's own libraries, and macOS 11 or later.
    const std::string libs =
        OutputOf("llvm-objdump", {"--macho", "--dylibs-used", std::string("--arch=") + arch, exe});
    std::set<std::string> used;
    for (auto line : text::Split(libs, '\n')) {
      line = text::TrimSpace(line);
      if (line.empty() || line.back() == ':') continue;
      used.insert(std::string(line.substr(0, line.find(" (compatibility"))));
    }
    EXPECT_EQ(used, (std::set<std::string>{
                        "/usr/lib/libSystem.B.dylib",
                        "/System/Library/Frameworks/SystemConfiguration.framework/Versions/A/"
                        "SystemConfiguration",
                        "/System/Library/Frameworks/CoreFoundation.framework/Versions/A/"
                        "CoreFoundation"}))
        << libs;
    const std::string headers = OutputOf(
        "llvm-objdump", {"--macho", "--private-headers", std::string("--arch=") + arch, exe});
    EXPECT_NE(headers.find("minos 11.0"), std::string::npos);
  }
  // Apple Silicon runs only signed code: the arm64 slice carries the
  // linker's ad hoc signature, every page hash matching.
  process::Output sig = process::Run("python3", {MACHO_SIGNATURE_SCRIPT, exe});
  EXPECT_NE(sig.combined.find("[arm64]: signed ad hoc, linker-signed"), std::string::npos)
      << sig.combined;
  EXPECT_NE(sig.combined.find("all hashes match"), std::string::npos) << sig.combined;
}

// No release executable holds a path of the machine that built it (OpenSSL
// looks for its configuration under a baked-in folder).
TEST_F(Jailed, NoBuildPathInAnyExecutable) {
  const std::string v(consts::Version());
  std::vector<std::string> exes{asset("zorvent-release-" + v + "-linux-amd64"),
                                asset("zorvent-release-" + v + "-darwin-universal")};
  for (const char* platform : {"linux-amd64", "linux-arm64"}) {
    const std::string folder = root / platform;
    Untar(updaterAsset(platform, ".tar.gz"), folder);
    exes.push_back(folder + "/zorvent-updater");
  }
  const auto entries = entriesOf(updaterAsset("darwin-universal", ".zip"));
  const std::string mac = root / "mac-updater";
  testing::WriteFile(mac, entries.at("Zorvent Updater.app/Contents/MacOS/zorvent-updater").first);
  exes.push_back(mac);
  for (const std::string& exe : exes) {
    std::vector<std::string> args{exe};
    for (auto p : text::Split(BUILD_PATHS, '|')) args.emplace_back(p);
    process::Output out = process::Run(NO_BUILD_PATHS_SCRIPT, args);
    EXPECT_FALSE(out.err.has_value()) << out.combined;
  }
}

TEST_F(Jailed, ToolkitsForEverySystem) {
  const std::string v(consts::Version());
  EXPECT_NE(
      OutputOf("readelf", {"-h", asset("zorvent-release-" + v + "-linux-amd64")}).find("X86-64"),
      std::string::npos);
  const std::string mac = asset("zorvent-release-" + v + "-darwin-universal");
  EXPECT_EQ(text::TrimSpace(OutputOf("/usr/lib/llvm-14/bin/llvm-lipo", {"-archs", mac})),
            "x86_64 arm64");
}

}  // namespace
}  // namespace zorvent::e2e
