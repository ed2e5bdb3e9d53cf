// The release executable on a system that has nothing but the C library: a
// root folder holding the loader and the C library's own files copied from
// this machine, /etc/hosts, the CA bundle and the user's home. No libcurl, no
// libarchive, no OpenSSL, no C++ runtime, no locale files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "base/process.h"
#include "base/text.h"
#include "e2e/user.h"
#include "state/status.h"

namespace zorvent::e2e {
namespace {

namespace fs = std::filesystem;
using testing::ContentsWithoutStatus;
using testing::ExtensionFiles;
using testing::Files;
using testing::Plant;
using testing::ReadFile;
using testing::WriteFile;

// Output of a program the test needs ("readelf", "dpkg", "tar").
std::string outputOf(const std::string& program, const std::vector<std::string>& args) {
  process::Output out = process::Run(program, args, process::Streams::StdoutOnly);
  EXPECT_FALSE(out.err.has_value()) << program << ": " << (out.err ? out.err->text() : "");
  return out.combined;
}

// Copies a file or a link (as a link) to the same path under root.
void copyInto(const std::string& root, const fs::path& p) {
  const fs::path to = fs::path(root) / p.relative_path();
  fs::create_directories(to.parent_path());
  fs::copy(p, to, fs::copy_options::copy_symlinks | fs::copy_options::overwrite_existing);
}

// The C library's shared objects and the loader, as the package that ships
// them installs them (its locale and conversion modules left out), with the
// folders that hold them and the links between those folders.
void copyCLibrary(const std::string& root) {
  // /lib, /lib64 and friends are links into /usr on merged systems.
  for (const char* top : {"/lib", "/lib64", "/lib32", "/libx32"}) {
    if (!fs::is_symlink(fs::symlink_status(top))) continue;
    copyInto(root, top);
    fs::create_directories(fs::path(root) / fs::canonical(top).relative_path());
  }
  const std::string files = outputOf("dpkg", {"-L", "libc6"});
  for (const auto& line : text::Split(files, '\n')) {
    const fs::path p(std::string(text::TrimSpace(line)));
    const auto st = fs::symlink_status(p);
    if (p.empty() || (!fs::is_regular_file(st) && !fs::is_symlink(st))) continue;
    if (p.filename().string().find(".so") == std::string::npos ||
        p.string().find("/gconv/") != std::string::npos) {
      continue;
    }
    copyInto(root, p);
  }
}

// The same file, the same bytes, twice from the same executable.
std::string pack(const std::string& exe, const std::string& out) {
  std::string tarball(text::TrimSpace(outputOf("sh", {ZORVENT_DIST_SCRIPT, exe, out})));
  EXPECT_TRUE(fs::exists(tarball)) << tarball;
  return tarball;
}

TEST_F(User, ReleaseBuildRunsOnABareSystem) {
  // The tarball: reproducible, and its executable needs the C library alone.
  const std::string a = pack(ZORVENT_E2E_STATIC_EXE, root / "dist-a");
  const std::string b = pack(ZORVENT_E2E_STATIC_EXE, root / "dist-b");
  ASSERT_EQ(ReadFile(a), ReadFile(b)) << "two packings differ";
  const std::string jail = root / "jail";
  fs::create_directories(jail);
  outputOf("tar", {"-xzf", a, "-C", jail});
  ASSERT_TRUE(fs::exists(jail + "/zorvent-updater"));
  std::set<std::string> needed;
  const std::string dynamic = outputOf("readelf", {"-d", jail + "/zorvent-updater"});
  for (const auto& line : text::Split(dynamic, '\n')) {
    if (line.find("(NEEDED)") == std::string_view::npos) continue;
    const auto open = line.find('['), close = line.find(']');
    needed.insert(std::string(line.substr(open + 1, close - open - 1)));
  }
  // Nothing but the C library's own parts: the loader and libc (and libm,
  // which clang's link asks for where gcc's does not).
  const std::set<std::string> cLibrary{"libc.so.6", "ld-linux-x86-64.so.2", "libm.so.6"};
  EXPECT_EQ(needed.count("libc.so.6"), 1u);
  for (const std::string& lib : needed) {
    EXPECT_EQ(cLibrary.count(lib), 1u) << lib << " is not part of the C library";
  }

  copyCLibrary(jail);
  for (const char* f : {"/etc/hosts", "/etc/ssl/certs/ca-certificates.crt"}) copyInto(jail, f);
  ASSERT_FALSE(fs::exists(jail + "/usr/lib/locale")) << "no locales in the bare system";

  // A user whose extension ships a file with a Korean name.
  serve("2.0");
  Files next = ExtensionFiles("2.0");
  next["아이콘/로고.png"] = "png 2.0";
  release->Publish("2.0", next);
  const std::string inside = "/home/user";
  const std::string ext = inside + "/extensions/Default";
  Plant(jail + ext, ExtensionFiles("1.0"));
  WriteFile(jail + inside + "/.config/google-chrome/Default/Preferences", prefsFor(ext));
  GiveAway(jail + "/home");
  const std::vector<std::string> env{"HOME=" + inside, "LANG=ko_KR.UTF-8", "PATH=/"};

  Ran v = RunUpdater({"--version"}, env, "", "/zorvent-updater", ErrTo::Pipe, jail);
  EXPECT_EQ(v.code, 0) << v.err;
  EXPECT_EQ(v.out, "1.0.1\n");

  Ran r = RunUpdater({}, env, "", "/zorvent-updater", ErrTo::Pipe, jail);
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "Zorvent 업데이트 확인 중…\n· " + ext +
                       ": v1.0 → v2.0\n크롬 1곳을 v2.0 로 바꿨습니다. 확장이 20초 안에 다시 "
                       "올라옵니다.\n앞으로 자동으로 받을까요? (Y/n) ");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(ContentsWithoutStatus(jail + ext), next);
  const auto s = state::ReadStatus(jail + ext);
  ASSERT_TRUE(s.found);
  EXPECT_EQ(s.status.LastResult, "updated");
  EXPECT_EQ(s.status.ExtVersion, "2.0");
}

}  // namespace
}  // namespace zorvent::e2e
