#include "release/check.h"

#include <fmt/format.h>

#include <functional>
#include <optional>
#include <set>

#include "apply/apply.h"
#include "apply/files.h"
#include "base/code.h"
#include "base/file.h"
#include "base/path.h"
#include "base/squeeze.h"
#include "base/timefmt.h"
#include "consts/consts.h"
#include "manifest/fetch.h"
#include "manifest/listdelta.h"
#include "manifest/manifest.h"
#include "selfupdate/selfupdate.h"
#include "state/answer.h"
#include "ui/formats.h"
#include "ui/toolkit.h"

namespace zorvent::release {
namespace {

// The gravest failure seen, as the updater ranks the failures of a run.
class Worst {
 public:
  void add(const Error& e) { codes_.insert(state::CodeOf(e)); }
  Code code() const { return state::Gravest(codes_); }

 private:
  std::set<Code> codes_;
};

// What a check reports of a result: said, or its error.
template <class T>
Result<std::string> passed(const Result<T>& r, std::string said) {
  // The value of the result is dropped; only whether there is one matters, so results of different
  // types can share one report line.
  if (!r.ok()) return r.error();
  return said;
}

// A stored file's text: fetched into file (digest and size checked), then
// inflated.
Result<std::string> fetchText(const Context& ctx, manifest::Client& client, const std::string& url,
                              const std::string& sha256, std::int64_t size,
                              const std::string& file) {
  if (size <= 0 || size > manifest::kMaxFileList) {
    return ui::Fail(Kind::Verify, ui::Detail::CheckSize, {std::to_string(size)});
  }
  ZV_TRY(manifest::Download(ctx, client, url, sha256, file, size, {}, {}, file::OS(),
                            ui::Say(ui::Detail::TheList)));
  const std::string stored = ZV_TRY(file::Read(file));
  auto text = squeeze::InflateText(stored, manifest::kMaxFileListText);
  if (!text.ok()) return ui::Fail(Kind::Verify, ui::Detail::CheckInflate, {text.error().text()});
  return *text;
}

// Each delta of the list: its digest and size as the manifest says, its
// form as an updater reads it, and the list it gives the release's own.
// The list it was made against is not named by URL, so applying it is left
// to the updater's own check of what it gives.
void checkDeltas(const Context& ctx, manifest::Client& client, const std::string& origin,
                 const manifest::ExtRelease& ext, const std::string& scratch,
                 const std::function<void(const std::string&, Result<std::string>)>& report) {
  if (!ext.FileList || !ext.ListDeltas) return;
  auto listURL = manifest::ResolveURL(origin, ext.FileList->URL);
  if (!listURL.ok()) return;  // the list's own check says so
  std::optional<Result<std::string>> digest;
  for (std::size_t i = 0; i < ext.ListDeltas->size(); ++i) {
    const manifest::DeltaRef& d = (*ext.ListDeltas)[i];
    if (!d.Published()) continue;
    const std::string url = manifest::DeltaURL(*listURL, d.Sha256);
    auto got = [&]() -> Result<std::string> {
      if (!digest) {
        auto text = fetchText(ctx, client, *listURL, ext.FileList->Sha256, ext.FileList->Size,
                              path::Join({scratch, "list"}));
        digest = text.ok() ? Result<std::string>(manifest::TextDigest(*text))
                           : Result<std::string>(text.error());
      }
      const std::string want = ZV_TRY(*digest);
      const std::string text = ZV_TRY(fetchText(ctx, client, url, d.Sha256, d.Size,
                                                path::Join({scratch, fmt::format("delta{}", i)})));
      const manifest::ListDelta delta = ZV_TRY(manifest::DecodeListDelta(text));
      if (delta.Text != want || !delta.Base.starts_with(d.From)) {
        return ui::Fail(Kind::Verify, ui::Detail::DeltaOtherList);
      }
      return ui::Tool("checkDelta", {ext.Version});
    }();
    report("file list delta " + url, got);
  }
}

// Shows a document's expiry, warning when it is near.
void policy(const std::string& name, const std::string& expires,
            std::chrono::system_clock::time_point now, std::ostream& out) {
  if (expires.empty()) return;
  out << ui::Tool("checkExpires", {name, expires}) << '\n';
  auto at = timefmt::ParseRFC3339(expires);
  // An expired one is said once, as the refusal it is.
  if (at && *at - now < std::chrono::hours(24 * 7) &&
      manifest::CheckExpiry(name, expires, now).ok()) {
    out << ui::Tool("checkSoon", {name}) << '\n';
  }
}

}  // namespace

Code Check(const Context& ctx, manifest::Client& client, const std::string& origin,
           const manifest::Trust& trust, const std::string& scratch,
           std::chrono::system_clock::time_point now, std::ostream& out, UpdaterDoc updaterDoc) {
  Worst worst;
  auto report = [&](const std::string& item, const Result<std::string>& r) {
    if (r.ok()) {
      out << ui::Tool("checkOK", {item, *r}) << '\n';
    } else {
      out << item << ": " << r.error().text() << '\n';
      worst.add(r.error());
    }
  };

  // The archive and the file list are fetched as an updater of this origin
  // fetches them: a relative reference names a file under it.
  const apply::Options fetching{.Fragment = std::string(consts::IdentityFragment()),
                                .Files = &file::OS(),
                                .Clock = [now] { return now; },
                                .ResolveFile = manifest::ResolverAt(origin)};
  auto ext = manifest::LoadExtAt(ctx, client, origin, trust);
  report("latest.json",
         ext.ok() ? Result<std::string>(ui::Tool(
                        "checkExt", {ext->Version, std::to_string(ext->Size), ext->ReleasedAt}))
                  : Result<std::string>(ext.error()));
  if (ext.ok()) {
    policy("latest.json", ext->Expires, now, out);
    if (auto expired = manifest::CheckExpiry("latest.json", ext->Expires, now); !expired.ok()) {
      report("latest.json", expired.error());
    }
    if (ext->Rollout) {
      out << fmt::format("latest.json: rollout {}% from {}", ext->Rollout->Percent,
                         ext->Rollout->Start);
      if (ext->Rollout->Days > 0) out << fmt::format(" to 100% over {} days", ext->Rollout->Days);
      out << fmt::format(", {}% now\n", manifest::RolloutPercent(*ext->Rollout, now));
    }
    // Each fetch's work folder goes as soon as it is reported.
    report("archive " + ext->File,
           passed(apply::FetchRelease(ctx, client, *ext, path::Join({scratch, "ext"}), fetching),
                  ui::Tool("checkArchive", {ext->Version})));
    if (ext->FileList) {
      // Every object, into a tree built as an updater builds one.
      report("file list " + ext->FileList->URL,
             passed(apply::FetchFiles(ctx, client, *ext, {path::Join({scratch, "none"})},
                                      path::Join({scratch, "files"}), fetching,
                                      apply::Share::Unlimited),
                    ui::Tool("checkList", {ext->Version})));
      checkDeltas(ctx, client, origin, *ext, scratch, report);
    }
  }

  auto self = manifest::LoadUpdaterAt(ctx, client, origin, trust);
  if (!self.ok() && self.error().isNotExist() && updaterDoc == UpdaterDoc::Optional) {
    out << ui::Tool("checkNoUpdater") << '\n';
    return worst.code();
  }
  report("updater.json",
         self.ok() ? Result<std::string>(ui::Tool(
                         "checkUpdater", {self->Version, std::to_string(self->Files.size())}))
                   : Result<std::string>(self.error()));
  if (!self.ok()) return worst.code();
  policy("updater.json", self->Expires, now, out);
  if (auto expired = manifest::CheckExpiry("updater.json", self->Expires, now); !expired.ok()) {
    report("updater.json", expired.error());
  }
  for (const auto& entry : self->Files) {
    // Named copies: clang 14 cannot capture structured bindings in a lambda.
    const std::string& key = entry.first;
    const manifest::Asset& asset = entry.second;
    const std::string item = key + " " + asset.URL;
    const std::string file = path::Join({scratch, key});
    auto got = [&]() -> Result<std::string> {
      if (asset.URL.empty() || asset.Sha256.size() != 64) {
        return ui::Fail(Kind::Verify, ui::Detail::NoBuild, {key});
      }
      const std::string url = ZV_TRY(manifest::ResolveURL(origin, asset.URL));
      const std::int64_t limit = selfupdate::SizeLimit(asset.Size);
      ZV_TRY(manifest::Download(ctx, client, url, asset.Sha256, file, limit, {}, {}, file::OS()));
      if (key.starts_with("linux-")) {
        ZV_TRY(selfupdate::ExtractExe(file, file + ".exe", selfupdate::UnpackedLimit(limit),
                                      file::OS()));
        return ui::Tool("checkExe");
      }
      if (key.starts_with("darwin-")) {
        return ui::Tool("checkMac");
      }
      return ui::Tool("checkDigest");
    }();
    report(item, got);
  }
  return worst.code();
}

}  // namespace zorvent::release
