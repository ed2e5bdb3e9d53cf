/*
 * Builds a small root folder and runs the updater inside it, so a test can show what the
 * executable needs from a system. A test unpacks a release into the folder, adds a C library where
 * needed, and ends with a full update from 1.0 to 2.0 against a local release. The other functions
 * read an executable's library needs from the output of readelf. Failures of outside programs are
 * recorded as test failures without stopping the helper.
 */
#include "e2e/jail.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>

#include "base/platform/process.h"
#include "base/text.h"
#include "consts/consts.h"
#include "state/status.h"

namespace zorvent::e2e {

namespace fs = std::filesystem;

std::string OutputOf(const std::string& program, const std::vector<std::string>& args) {
  // Only stdout is taken, so warnings on stderr cannot get into text that callers go on to parse.
  process::Output out = process::Run(program, args, process::Streams::StdoutOnly);
  EXPECT_FALSE(out.err.has_value()) << program << ": " << (out.err ? out.err->text() : "");
  return out.combined;
}

void CopyInto(const std::string& root, const std::string& path) {
  const fs::path p(path);
  // Joining an absolute path would discard the root and point at the real system, hence
  // relative_path(). Links are copied as links, so their targets have to be copied separately.
  const fs::path to = fs::path(root) / p.relative_path();
  fs::create_directories(to.parent_path());
  fs::copy(p, to, fs::copy_options::copy_symlinks | fs::copy_options::overwrite_existing);
}

void CopyCLibrary(const std::string& root) {
  // /lib, /lib64 and friends are links into /usr on merged systems.
  for (const char* top : {"/lib", "/lib64", "/lib32", "/libx32"}) {
    // The links must be in place before any library is copied; otherwise creating parent folders
    // would make /lib a real folder. For /lib linked to usr/lib, the link is copied and then
    // usr/lib is created under the root for it to lead to.
    if (!fs::is_symlink(fs::symlink_status(top))) continue;
    CopyInto(root, top);
    fs::create_directories(fs::path(root) / fs::canonical(top).relative_path());
  }
  const std::string files = OutputOf("dpkg", {"-L", "libc6"});
  for (const auto& line : text::Split(files, '\n')) {
    const fs::path p(std::string(text::TrimSpace(line)));
    const auto st = fs::symlink_status(p);
    // The package list also names folders and documents; only files and links with ".so" in their
    // name are kept, without the character set converters in gconv.
    if (p.empty() || (!fs::is_regular_file(st) && !fs::is_symlink(st))) continue;
    if (p.filename().string().find(".so") == std::string::npos ||
        p.string().find("/gconv/") != std::string::npos) {
      continue;
    }
    CopyInto(root, p.string());
  }
}

std::set<std::string> Needed(const std::string& exe) {
  std::set<std::string> needed;
  const std::string dynamic = OutputOf("readelf", {"-d", exe});
  for (const auto& line : text::Split(dynamic, '\n')) {
    if (line.find("(NEEDED)") == std::string_view::npos) continue;
    const auto open = line.find('['), close = line.find(']');
    // A line ending in "[libc.so.6]" gives "libc.so.6".
    needed.insert(std::string(line.substr(open + 1, close - open - 1)));
  }
  return needed;
}

// Versions are compared as lists of numbers, because as text "2.4" would come after "2.17"; as
// {2,4} and {2,17} they order correctly. Gives an empty string when no numbered version is found.
std::string NewestGlibc(const std::string& exe) {
  // readelf reads every architecture's ELF, as the symbol versions it needs.
  const std::string versions = OutputOf("readelf", {"-V", "--wide", exe});
  std::string newest;
  std::vector<int> best;
  for (std::size_t at = versions.find("GLIBC_"); at != std::string::npos;
       at = versions.find("GLIBC_", at + 6)) {
    std::size_t end = at + 6;
    std::vector<int> parts{0};
    while (end < versions.size() &&
           (std::isdigit(static_cast<unsigned char>(versions[end])) || versions[end] == '.')) {
      if (versions[end] == '.') {
        parts.push_back(0);
      } else {
        parts.back() = parts.back() * 10 + (versions[end] - '0');
      }
      ++end;
    }
    if (end == at + 6) continue;  // GLIBC_PRIVATE and the like
    if (parts > best) {
      best = parts;
      newest = versions.substr(at, end - at);
    }
  }
  return newest;
}

void Untar(const std::string& tarball, const std::string& folder) {
  fs::create_directories(folder);
  OutputOf("tar", {"-xzf", tarball, "-C", folder});
}

void Jailed::UpdateInside(const std::string& jail, const std::string& exe,
                          const std::vector<std::string>& launch) {
  for (const char* f : {"/etc/hosts", "/etc/ssl/certs/ca-certificates.crt"}) {
    fs::remove(jail + f);  // a link into a shared root is replaced, not written through
    CopyInto(jail, f);
  }
  serve("2.0");
  testing::Files next = testing::ExtensionFiles("2.0");
  next["아이콘/로고.png"] = "png 2.0";
  release->Publish("2.0", next);
  // Paths starting with this are as the updater sees them; the test puts the jail in front to
  // reach the same files from outside. The preferences must hold the inside form.
  const std::string inside = "/home/user";
  const std::string ext = inside + "/extensions/Default";
  testing::Plant(jail + ext, testing::ExtensionFiles("1.0"));
  testing::WriteFile(jail + inside + "/.config/google-chrome/Default/Preferences", prefsFor(ext));
  GiveAway(jail + "/home");
  const std::vector<std::string> env{"HOME=" + inside, "LANG=ko_KR.UTF-8", "PATH=/"};
  const std::string program = launch.empty() ? exe : launch.front();
  // With a launcher, the executable becomes its first argument: {"/qemu-aarch64-static"} runs that
  // program with the executable and then "--version". Without one, the executable runs directly
  // with "--version".
  auto args = [&](std::vector<std::string> more) {
    std::vector<std::string> all(launch.begin() + (launch.empty() ? 0 : 1), launch.end());
    if (!launch.empty()) all.push_back(exe);
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };

  Ran v = RunUpdater(args({"--version"}), env, "", program, ErrTo::Pipe, jail);
  EXPECT_EQ(v.code, 0) << v.err;
  EXPECT_EQ(v.out, std::string(consts::Version()) + "\n");

  // Input is empty, so the closing question meets end of input: the output stops right after it
  // and the run still succeeds.
  Ran r = RunUpdater(args({}), env, "", program, ErrTo::Pipe, jail);
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "Zorvent 업데이트 확인 중…\n· " + ext +
                       ": v1.0 → v2.0\n크롬 1곳을 v2.0 로 바꿨습니다. 확장이 20초 안에 다시 "
                       "올라옵니다.\n앞으로 자동으로 받을까요? (Y/n) ");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(testing::ContentsWithoutStatus(jail + ext), next);
  const auto s = state::ReadStatus(jail + ext, file::OS());
  ASSERT_TRUE(s.found);
  EXPECT_EQ(s.status.LastResult, "updated");
  EXPECT_EQ(s.status.ExtVersion, "2.0");
}

}  // namespace zorvent::e2e
