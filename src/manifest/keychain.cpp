#include "manifest/keychain.h"

#include <fmt/format.h>

#include "base/base64.h"
#include "base/digest.h"
#include "base/json.h"
#include "base/need.h"
#include "manifest/manifest.h"
#include "ui/formats.h"

namespace zorvent::manifest {
namespace {

// The kept file: the set's document (base64) and its signature file.
constexpr std::int64_t kMaxKept = 3 * kMaxKeySet;

Error badStore(const std::string& path, std::string_view why) {
  return ui::Fail(Kind::Verify, ui::Detail::KeptSetBad, {path, std::string(why)});
}

file::Ops& opsOf(const KeyStore& s) {
  return *Needed(s.files, "manifest::KeyStore::files");
}

// The file's bytes, never through a link and never more than kMaxKept.
Result<std::optional<std::string>> readKept(const KeyStore& store) {
  auto opened = opsOf(store).Open(
      store.path,
      {.access = file::Access::Read, .create = file::Create::No, .links = file::Links::NoFollow});
  if (!opened.ok()) {
    if (opened.error().isNotExist()) {
      // Nothing there, or a link: the link is refused, not taken for "none".
      auto lst = opsOf(store).Stat(store.path, file::Links::NoFollow);
      if (!lst.ok() && lst.error().isNotExist()) return std::optional<std::string>();
    }
    return badStore(store.path, opened.error().text());
  }
  file::Handle h = std::move(*opened);
  const file::Info info = ZV_TRY(h.Stat());
  if (info.type != file::Type::Regular) return badStore(store.path, "not a regular file");
  std::string out;
  char buf[16384];
  for (;;) {
    auto n = h.Read(buf, sizeof buf);
    if (!n.ok()) return badStore(store.path, n.error().text());
    if (*n == 0) break;
    out.append(buf, *n);
    if (std::int64_t(out.size()) > kMaxKept) return badStore(store.path, "too large");
  }
  return std::optional<std::string>(std::move(out));
}

std::string keptText(const HeldSet& held) {
  return fmt::format("{{\"document\": {}, \"signatures\": {}}}\n",
                     json::QuoteString(base64::Encode(held.document)),
                     json::QuoteString(held.signatures));
}

}  // namespace

Result<HeldSet> LoadHeld(const KeyStore& store, const std::vector<std::string>& builtIn) {
  HeldSet implied{ImpliedSet(builtIn), {}, {}};
  if (store.path.empty()) return implied;
  auto kept = ZV_TRY(readKept(store));
  if (!kept) return implied;
  std::string doc64, sigs;
  json::Fields f;
  f.text("document", doc64).text("signatures", sigs);
  if (auto r = json::DecodeRecord(*kept, json::Trailing::Reject, f); !r.ok()) {
    return badStore(store.path, r.error().text());
  }
  auto doc = base64::Decode(doc64);
  if (!doc) return badStore(store.path, "the document is not base64");
  auto set = ParseKeySet(*doc);
  if (!set.ok()) return badStore(store.path, set.error().text());
  if (set->version < 2) return badStore(store.path, "version 1 is never kept");
  // Damage on the disk shows as a set its own root no longer signs.
  auto signers = Signers(*doc, sigs, set->root.keys);
  if (!signers.ok()) return badStore(store.path, signers.error().text());
  if (std::int64_t(signers->size()) < set->root.threshold) {
    return badStore(store.path, "not signed by its own root keys");
  }
  return HeldSet{*set, *doc, sigs};
}

Result<void> KeepHeld(const KeyStore& store, const HeldSet& held) {
  if (store.path.empty()) return Ok();
  file::Ops& ops = opsOf(store);
  const std::string text = keptText(held);
  ZV_TRY(ops.Replace(
      store.path, [&text] { return text; }, 0600));
  // The umask may take bits away, never add; the file is the owner's alone.
  return ops.Chmod(store.path, 0600);
}

std::string ChainURL(std::string_view manifestURL, std::int64_t n) {
  const std::string_view dir = manifestURL.substr(0, manifestURL.rfind('/') + 1);
  return fmt::format("{}keys/{}.json", dir, n);
}

std::string NewestURL(std::string_view manifestURL) {
  const std::string_view dir = manifestURL.substr(0, manifestURL.rfind('/') + 1);
  return std::string(dir) + "keys.json";
}

Walked Walk(const Context& ctx, Client& client, std::string_view manifestURL, const HeldSet& held,
            const KeyPointer& pointer) {
  Walked w{held, std::nullopt};
  while (w.newest.set.version < pointer.version) {
    const std::string url = ChainURL(manifestURL, w.newest.set.version + 1);
    auto doc = Get(ctx, client, url, kMaxKeySet);
    if (!doc.ok()) {
      w.stopped = doc.error();
      break;
    }
    auto sigs = Get(ctx, client, url + ".sig", kMaxSignature);
    if (!sigs.ok()) {
      w.stopped = sigs.error().is(Kind::Network)
                      ? sigs.error()
                      : ui::Fail(Kind::Verify, ui::Detail::KeysSigMissing);
      break;
    }
    auto next = Follow(w.newest.set, *doc, *sigs);
    if (!next.ok()) {
      w.stopped = next.error();
      break;
    }
    if (next->version == pointer.version && digest::Sha256Hex(*doc) != pointer.sha256) {
      w.stopped = ui::Fail(Kind::Verify, ui::Detail::KeysDigest, {std::to_string(next->version)});
      break;
    }
    w.newest = HeldSet{*next, std::move(*doc), std::move(*sigs)};
  }
  return w;
}

}  // namespace zorvent::manifest
