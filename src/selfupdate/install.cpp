#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cwctype>

#include "base/file.h"
#include "base/path.h"
#include "base/process.h"
#include "base/text.h"
#include "consts/consts.h"
#include "selfupdate/selfupdate.h"
#include "state/datadir.h"

namespace zorvent::selfupdate {
namespace {

void removeAll(const std::string& p) {
  (void)file::RemoveAll(p);
}

std::string resolved(const std::string& p) {
  char buf[PATH_MAX];
  if (::realpath(p.c_str(), buf) != nullptr) return buf;
  return p;
}

// Unicode simple case folding, character by character.
bool equalFold(std::string_view a, std::string_view b) {
  static locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  while (!a.empty() && !b.empty()) {
    text::Rune x = text::DecodeRune(a), y = text::DecodeRune(b);
    a.remove_prefix(x.size);
    b.remove_prefix(y.size);
    if (x.value == y.value) continue;
    if (utf8 == nullptr) return false;
    if (::towlower_l(wint_t(x.value), utf8) != ::towlower_l(wint_t(y.value), utf8)) return false;
  }
  return a.empty() && b.empty();
}

}  // namespace

Self New(std::string_view os, std::string_view home,
         std::function<std::string(std::string_view)> getenv,
         std::shared_ptr<manifest::Client> http) {
  Self s;
  s.OS = std::string(os);
  s.Arch = std::string(consts::Arch());
  s.Home = std::string(home);
  s.Getenv = std::move(getenv);
  s.Exe = executablePath;
  s.Exec = runCmd;
  s.HTTP = std::move(http);
  s.Current = std::string(consts::Version());
  s.TeamID = std::string(consts::TeamID());
  return s;
}

Result<std::string> executablePath() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n < 0) return Error::Os("readlink", "/proc/self/exe", LastErrno());
  return std::string(buf, std::size_t(n));
}

Result<void> runCmd(const std::string& program, const std::vector<std::string>& args) {
  return process::RunChecked(program, args, {});
}

bool samePath(std::string_view os, const std::string& a, const std::string& b) {
  const std::string x = path::Clean(resolved(a)), y = path::Clean(resolved(b));
  if (os == "windows" || os == "darwin") return equalFold(x, y);
  return x == y;
}

std::string bundleOf(const std::string& exe) {
  const std::string parent = path::Dir(exe);
  const std::string grand = path::Dir(parent);
  const std::string great = path::Dir(grand);
  if (path::Base(parent) != "MacOS" || path::Base(grand) != "Contents") return "";
  if (great.size() < 4 || great.compare(great.size() - 4, 4, ".app") != 0) return "";
  return great;
}

std::string Self::dataDir() const {
  return state::DataDir(OS, Home, Getenv);
}

std::string Self::bundlePath() const {
  return path::Join({dataDir(), "Zorvent Updater.app"});
}

std::string Self::InstalledExe() const {
  if (OS == "darwin") return path::Join({bundlePath(), "Contents", "MacOS", "zorvent-updater"});
  if (OS == "windows") return path::Join({dataDir(), "ZorventUpdater.exe"});
  return path::Join({dataDir(), "zorvent-updater"});
}

Result<std::string> Self::current() const {
  auto exe = Exe();
  if (!exe.ok()) return exe.error();
  return resolved(*exe);
}

Result<void> Self::rename(const std::string& from, const std::string& to) const {
  if (Rename) return Rename(from, to);
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return Error::Os("rename " + from, to, LastErrno());
  }
  return Ok();
}

bool Self::Installed() {
  struct stat st {};
  return ::stat(InstalledExe().c_str(), &st) == 0;
}

std::string Self::InstalledVersion() {
  if (!Installed()) return "";
  process::Output out = process::Run(InstalledExe(), {"--version"}, process::Streams::StdoutOnly);
  if (out.err) return "";
  return std::string(text::TrimSpace(out.combined));
}

Result<std::string> Self::Install() {
  const std::string installed = InstalledExe();
  auto cur = current();
  if (!cur.ok()) return cur.error();
  if (samePath(OS, *cur, installed)) return installed;
  if (OS == "darwin") {
    if (const std::string bundle = bundleOf(*cur); !bundle.empty()) {
      ZV_TRY(installBundle(bundle));
      return installed;
    }
  }
  ZV_TRY(copyExe(*cur, installed, OS));
  return installed;
}

Result<void> Self::installBundle(const std::string& bundle) {
  const std::string target = bundlePath();
  const std::string incoming = target + ".new";
  removeAll(incoming);
  ZV_TRY(file::MkdirAll(path::Dir(target), 0755));
  if (auto r = Exec("/usr/bin/ditto", {bundle, incoming}); !r.ok()) {
    removeAll(incoming);
    return r;
  }
  (void)Exec("/usr/bin/xattr", {"-dr", "com.apple.quarantine", incoming});
  return swapDir(incoming, target);
}

Result<void> Self::swapDir(const std::string& incoming, const std::string& target) {
  return swapIn(incoming, target);
}

Result<void> Self::swapIn(const std::string& incoming, const std::string& target) {
  const std::string outgoing = target + ".old";
  removeAll(outgoing);
  struct stat st {};
  const bool existed = ::lstat(target.c_str(), &st) == 0;
  if (existed) {
    if (auto r = rename(target, outgoing); !r.ok()) {
      removeAll(incoming);
      return r;
    }
  }
  if (auto r = rename(incoming, target); !r.ok()) {
    if (existed) (void)rename(outgoing, target);
    removeAll(incoming);
    return r;
  }
  removeAll(outgoing);
  return Ok();
}

Result<void> Self::copyExe(const std::string& source, const std::string& target,
                           std::string_view os) {
  ZV_TRY(file::MkdirAll(path::Dir(target), 0755));
  int src = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (src < 0) return Error::Os("open", source, LastErrno());
  const std::string incoming = target + ".new";
  int dst = ::open(incoming.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
  if (dst < 0) {
    Error e = Error::Os("open", incoming, LastErrno());
    ::close(src);
    return e;
  }
  std::optional<Error> failed;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(src, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failed = Error::Os("read", source, LastErrno());
      break;
    }
    if (n == 0) break;
    if (auto w = file::WriteAll(dst, std::string_view(buf, std::size_t(n)), incoming); !w.ok()) {
      failed = w.error();
      break;
    }
  }
  // On stable storage before it can take the installed copy's name.
  if (!failed && ::fsync(dst) != 0) failed = Error::Os("sync", incoming, LastErrno());
  if (::close(dst) != 0 && !failed) failed = Error::Os("close", incoming, LastErrno());
  if (!failed && ::chmod(incoming.c_str(), 0755) != 0) {
    failed = Error::Os("chmod", incoming, LastErrno());
  }
  if (failed) {
    ::unlink(incoming.c_str());
    ::close(src);
    return *failed;
  }
  auto r = replaceFile(incoming, target, os);
  ::close(src);
  return r;
}

Result<void> Self::replaceFile(const std::string& incoming, const std::string& target,
                               std::string_view os) {
  // A running executable cannot be replaced in one step on Windows.
  if (os != "windows") return rename(incoming, target);
  return swapIn(incoming, target);
}

void Self::CleanOld() {
  const std::string unit = OS == "darwin" ? bundlePath() : InstalledExe();
  // A swap that stopped between moving the installed copy aside and moving
  // the new one in left no copy in place: the previous one goes back first.
  struct stat st {};
  if (::lstat(unit.c_str(), &st) != 0 && errno == ENOENT &&
      ::lstat((unit + ".old").c_str(), &st) == 0) {
    (void)rename(unit + ".old", unit);
  }
  removeAll(unit + ".old");
  removeAll(unit + ".new");
}

Result<void> Self::Uninstall() {
  CleanOld();
  if (OS == "darwin") return file::RemoveAll(bundlePath());
  const std::string exe = InstalledExe();
  if (::unlink(exe.c_str()) == 0 || errno == ENOENT) return Ok();
  Error e = Error::Os("remove", exe, LastErrno());
  if (OS == "windows" && rename(exe, exe + ".old").ok()) return Ok();
  return e;
}

}  // namespace zorvent::selfupdate
