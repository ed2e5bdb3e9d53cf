#include "apply/listdelta.h"

#include <fmt/format.h>

#include <algorithm>

#include "apply/files.h"
#include "base/lanes.h"
#include "base/path.h"
#include "base/squeeze.h"
#include "manifest/fetch.h"
#include "ui/formats.h"

namespace zorvent::apply {

std::string LastListPath(const std::string& dataDir) {
  return path::Join({dataDir, "filelist"});
}

std::optional<LastList> ReadLastList(const std::string& dataDir, file::Ops& ops) {
  auto stored = ops.ReadFile(LastListPath(dataDir));
  if (!stored.ok() || std::int64_t(stored->size()) > manifest::kMaxFileList) return std::nullopt;
  auto text = squeeze::InflateText(*stored, manifest::kMaxFileListText);
  if (!text.ok()) return std::nullopt;
  return LastList{.Digest = manifest::TextDigest(*text), .Text = std::move(*text)};
}

void KeepLastList(const std::string& dataDir, std::string_view text, file::Ops& ops) {
  // Not flushed: a list cut short by a crash fails its reading next time,
  // and then the list comes whole.
  const std::string p = LastListPath(dataDir), part = p + ".tmp";
  const std::string stored = squeeze::Deflate(text, squeeze::Effort::Fast);
  if (!ops.WriteFile(part, stored, 0644).ok() || !ops.Rename(part, p).ok()) {
    (void)ops.Remove(part);
  }
}

const manifest::DeltaRef* DeltaFor(const manifest::ExtRelease& release, const LastList* last) {
  if (last == nullptr || !release.ListDeltas) return nullptr;
  for (const manifest::DeltaRef& d : *release.ListDeltas) {
    if (last->Digest.starts_with(d.From)) return &d;
  }
  return nullptr;
}

std::optional<std::string> ListWouldNotPay(const manifest::ExtRelease& release,
                                           const manifest::DeltaRef* delta) {
  if (!release.ListDeltas || release.ListDeltas->empty() || !release.FileList ||
      release.Size <= 0) {
    return std::nullopt;
  }
  std::int64_t list = release.FileList->Size, changed = 0;
  if (delta != nullptr) {
    if (delta->Published()) list = delta->Size;
    changed = delta->Changed;
  } else {
    changed = std::min_element(release.ListDeltas->begin(), release.ListDeltas->end(),
                               [](const auto& a, const auto& b) { return a.Changed < b.Changed; })
                  ->Changed;
  }
  if (changed <= FilesShareLimit(release.Size) && list <= release.Size - changed) {
    return std::nullopt;
  }
  return ui::Say(ui::Detail::ListWouldNotPay,
                 {std::to_string(list), std::to_string(changed), std::to_string(release.Size)});
}

namespace {

Result<manifest::ListDelta> fetchEdits(const Context& ctx, manifest::Client& client,
                                       const manifest::DeltaRef& delta, const std::string& listURL,
                                       const std::string& work, const Options& options,
                                       file::Ops& ops) {
  if (delta.Size <= 0 || delta.Size > manifest::kMaxFileList) {
    return ui::Fail(Kind::Verify, ui::Detail::DeltaSize, {std::to_string(delta.Size)});
  }
  const std::string file = path::Join({work, "delta"});
  ZV_TRY(manifest::Download(ctx, client, manifest::DeltaURL(listURL, delta.Sha256), delta.Sha256,
                            file, delta.Size, options.AllowURL, {}, ops,
                            ui::Say(ui::Detail::DeltaLabel)));
  auto stored = ops.ReadFile(file);
  (void)ops.Remove(file);
  if (!stored.ok()) return Error::Wrap(Kind::Write, stored.error());
  auto text = squeeze::InflateText(*stored, manifest::kMaxFileListText);
  if (!text.ok()) {
    return ui::Fail(Kind::Verify, ui::Detail::DeltaInflate, {text.error().text()});
  }
  return manifest::DecodeListDelta(*text);
}

}  // namespace

KeptEntries::KeptEntries(const LastList& last, const Options& options)
    : last_(last), reading_(options.Executor) {
  if (LanesOf(options) > 1) {
    reading_.Run([this] { list_.emplace(manifest::DecodeFileList(last_.Text)); });
  }
}

const Result<manifest::FileList>& KeptEntries::Get() {
  (void)reading_.Wait();
  if (!list_) list_.emplace(manifest::DecodeFileList(last_.Text));
  return *list_;
}

Result<std::string> FetchDelta(const Context& ctx, manifest::Client& client,
                               const manifest::DeltaRef& delta, const std::string& listURL,
                               KeptEntries& entries, const std::string& work,
                               const Options& options, file::Ops& ops,
                               manifest::FileList& applied) {
  const manifest::ListDelta edits =
      ZV_TRY(fetchEdits(ctx, client, delta, listURL, work, options, ops));
  const Result<manifest::FileList>& base = entries.Get();
  if (!base.ok()) return base.error();
  return manifest::ApplyListDelta(edits, *base, entries.Last().Digest, &applied);
}

}  // namespace zorvent::apply
