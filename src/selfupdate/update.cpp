#include <memory>
#include <optional>

#include "base/archive.h"
#include "base/file.h"
#include "base/need.h"
#include "base/path.h"
#include "base/version.h"
#include "consts/consts.h"
#include "manifest/fetch.h"
#include "manifest/manifest.h"
#include "selfupdate/selfupdate.h"
#include "ui/formats.h"

namespace zorvent::selfupdate {

using namespace internal;
namespace {

constexpr std::int64_t kMiB = 1048576;
constexpr std::int64_t kDefaultLimit = manifest::kMaxArchive;

// Removes the work folder however Update ends.
struct WorkFolder {
  std::string path;
  file::Ops& ops;
  ~WorkFolder() {
    if (!path.empty()) (void)ops.RemoveAll(path);
  }
};

}  // namespace

// Leaves 1 MiB of slack over the stated size: 10485760 bytes allow 11534336. A size of zero or
// less gives the default limit.
std::int64_t SizeLimit(std::int64_t assetSize) {
  return assetSize > 0 ? assetSize + kMiB : kDefaultLimit;
}

// The download limit counts compressed bytes; the executable inside a tar.gz
// is bigger than its archive, so it is bounded by at least 50 MiB.
std::int64_t UnpackedLimit(std::int64_t downloadLimit) {
  return std::max(downloadLimit, kDefaultLimit);
}

Result<bool> Self::Update(const Context& ctx) {
  CleanOld();
  if (Current.empty() || Current == "dev") return false;
  if (!Installed()) return false;
  auto cur = current();
  if (!cur.ok()) return false;
  if (!samePath(OS, *cur, InstalledExe())) return false;

  auto release =
      manifest::LoadUpdater(ctx, *HTTP,
                            {.keys = Keys,
                             .keyStore = {path::Join({DataDir(), manifest::kKeyStoreFile}), &ops()},
                             .sleep = Sleep});
  if (!release.ok()) return release.error();
  const auto now = Needed(Now, "selfupdate::Self::Now")();
  ZV_TRY(manifest::CheckExpiry("updater.json", release->Expires, now));
  if (release->Version.empty() || version::Compare(release->Version, Current) <= 0) {
    return false;
  }
  const std::string key = manifest::AssetKey(OS, Arch);
  auto it = release->Files.find(key);
  if (it == release->Files.end() || it->second.URL.empty() || it->second.Sha256.size() != 64) {
    return ui::Fail(Kind::Verify, ui::Detail::NoBuild, {key});
  }
  const manifest::Asset& asset = it->second;
  if (OS == "darwin" && TeamID.empty()) {
    return ui::Fail(Kind::Verify, ui::Detail::NoTeam);
  }
  const std::string url = ZV_TRY(manifest::ResolveURL(consts::BaseURL(), asset.URL));

  WorkFolder work{path::Join({DataDir(), "self-work"}), ops()};
  (void)ops().RemoveAll(work.path);
  ZV_TRY(ops().MkdirAll(work.path, 0755));
  const std::int64_t limit = SizeLimit(asset.Size);
  const std::string download = path::Join({work.path, "download"});
  ZV_TRY(manifest::Download(ctx, *HTTP, url, asset.Sha256, download, limit, {}, {}, ops()));
  ZV_TRY(OS == "darwin"    ? replaceBundle(download, work.path)
         : OS == "windows" ? CopyExe(download, InstalledExe(), OS)
                           : replaceFromTar(download, work.path, limit));
  return true;
}

Result<void> Self::replaceBundle(const std::string& archivePath, const std::string& work) {
  const std::string x = path::Join({work, "x"});
  if (auto r = Exec("/usr/bin/ditto", {"-x", "-k", archivePath, x}); !r.ok()) {
    return ui::Fail(Kind::Verify, ui::Detail::Unpack, {r.error().text()});
  }
  const std::string bundle = path::Join({x, "Zorvent Updater.app"});
  if (!ops()
           .Stat(path::Join({bundle, "Contents", "MacOS", "zorvent-updater"}), file::Links::Follow)
           .ok()) {
    return ui::Fail(Kind::Verify, ui::Detail::NotInZip, {"Zorvent Updater.app"});
  }
  auto verified = Verify ? Verify(bundle, TeamID) : verifyApp(bundle, TeamID);
  if (!verified.ok()) return Error::Wrap(Kind::Verify, verified.error());
  return SwapDir(bundle, BundlePath());
}

Result<void> ExtractExe(const std::string& archivePath, const std::string& out, std::int64_t bound,
                        file::Ops& ops) {
  auto opened = archive::Reader::Open(archivePath, archive::Format::TarGz);
  if (!opened.ok()) return Error::Wrap(Kind::Verify, opened.error());
  archive::Reader reader = std::move(*opened);
  // Only gzip-compressed data is taken.
  if (!reader.Gzipped()) return Error::Wrap(Kind::Verify, "gzip: invalid header");
  for (;;) {
    auto next = reader.Next();
    if (!next.ok()) return Error::Wrap(Kind::Verify, next.error());
    if (!*next) return ui::Fail(Kind::Verify, ui::Detail::NotInTarGz, {"zorvent-updater"});
    const archive::Entry& e = **next;
    if (e.type == archive::Type::File && !e.hardlink &&
        (e.name == "zorvent-updater" || e.name == "./zorvent-updater")) {
      break;
    }
  }
  std::optional<file::Handle> dst;
  const archive::Copied c =
      reader.Copy(bound, {.open = [&]() -> Result<void> {
                            dst.emplace(ZV_TRY(ops.Open(out, {.access = file::Access::Write,
                                                              .create = file::Create::Truncate,
                                                              .perm = 0755})));
                            return Ok();
                          },
                          .write = [&](std::string_view chunk) { return dst->Write(chunk); }});
  std::optional<Error> failed;
  if (c.refused) failed = Error::Wrap(Kind::Verify, *c.refused);
  if (c.readError) failed = Error::Wrap(Kind::Verify, *c.readError);
  if (c.writeError) failed = c.writeError;
  if (dst) {
    if (auto closed = dst->Close(); !closed.ok() && !failed) failed = closed.error();
  }
  if (failed) return *failed;
  if (c.bytes > bound) return ui::Fail(Kind::Verify, ui::Detail::ExeTooLarge);
  return Ok();
}

Result<void> Self::replaceFromTar(const std::string& archivePath, const std::string& work,
                                  std::int64_t limit) {
  const std::string out = path::Join({work, "zorvent-updater"});
  ZV_TRY(ExtractExe(archivePath, out, UnpackedLimit(limit), ops()));
  // CopyExe syncs the unpacked file to storage before it takes the installed name, which
  // ExtractExe does not do.
  return CopyExe(out, InstalledExe(), OS);
}

}  // namespace zorvent::selfupdate
