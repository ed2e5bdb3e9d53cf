/*
 * Keeps the chain of key sets a site publishes, in which a version is accepted only through the
 * one before it. SiteNewest replays the chain from the build's keys; NextSet derives a changed
 * set, SignNext signs that and follows it from the previous set, and WriteSet stores what SignNext
 * returned. A HeldSet carries the parsed set together with its document and signature bytes,
 * because digests, comparisons and files are made from those bytes. CheckManifest and
 * CheckLiveChain hold manifests and the live host to the same chain.
 */
#include "release/keysets.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/base64.h"
#include "base/digest.h"
#include "base/file.h"
#include "base/path.h"
#include "manifest/manifest.h"

namespace zorvent::release {
namespace {

using manifest::HeldSet;
using manifest::KeySet;
using manifest::Role;

std::string chainPath(const std::string& site, std::int64_t n) {
  return path::Join({site, "keys", fmt::format("{}.json", n)});
}

void drop(std::vector<std::string>& keys, const std::string& k) {
  keys.erase(std::remove(keys.begin(), keys.end(), k), keys.end());
}

const char* roleName(Role r) {
  return r == Role::Root ? "root" : r == Role::Release ? "release" : "updater";
}

}  // namespace

Result<HeldSet> SiteNewest(const std::string& site, const std::vector<std::string>& builtIn) {
  HeldSet held{manifest::ImpliedSet(builtIn), {}, {}};
  // The first missing number ends the chain: with 2.json and 3.json present, n stops at 4 and
  // version 3 is held.
  for (std::int64_t n = 2;; ++n) {
    const std::string p = chainPath(site, n);
    if (!file::Exists(p)) break;
    const std::string doc = ZV_TRY(file::Read(p));
    auto sigs = file::Read(p + ".sig");
    if (!sigs.ok()) return Error::Text(p + ".sig is missing beside " + p);
    auto next = manifest::Follow(held.set, doc, *sigs);
    if (!next.ok()) return next.error().Prefixed(p + ": ");
    held = HeldSet{*next, doc, *sigs};
  }
  const std::string newest = path::Join({site, "keys.json"});
  if (file::Exists(newest)) {
    const std::string doc = ZV_TRY(file::Read(newest));
    auto sigs = file::Read(newest + ".sig");
    // keys.json is compared byte for byte with the last document followed, and its signatures
    // likewise. At version 1 there is nothing it could be a copy of, so its mere presence is an
    // error.
    if (held.set.version == 1 || doc != held.document || !sigs.ok() || *sigs != held.signatures) {
      return Error::Text(fmt::format("{} is not the copy of keys/{}.json and its signatures",
                                     newest, held.set.version));
    }
  }
  return held;
}

Result<KeySet> NextSet(const KeySet& prev, const SetChange& change) {
  KeySet next = prev;
  next.version = prev.version + 1;
  // Only the key list is replaced; the threshold copied from prev stays until the thresholds loop.
  // A role of three keys needing two signatures, given two new keys, still needs two.
  if (change.root) next.root.keys = *change.root;
  if (change.release) next.release.keys = *change.release;
  if (change.updater) next.updater.keys = *change.updater;
  // Revoking comes after the replacements, so a key both listed for a role and revoked in the same
  // change ends up out of the role. The search keeps a key already revoked from being listed
  // twice.
  for (const std::string& k : change.revoke) {
    for (auto* r : {&next.root, &next.release, &next.updater}) drop(r->keys, k);
    if (std::find(next.revoked.begin(), next.revoked.end(), k) == next.revoked.end()) {
      next.revoked.push_back(k);
    }
  }
  // A key trusted again is no longer revoked.
  for (const auto* r : {&next.root, &next.release, &next.updater}) {
    for (const std::string& k : r->keys) {
      if (std::find(change.revoke.begin(), change.revoke.end(), k) == change.revoke.end()) {
        drop(next.revoked, k);
      }
    }
  }
  // Applied in order, so the last entry for a role wins: root 2 followed by root 3 leaves 3.
  for (const auto& [role, n] : change.thresholds) {
    (role == Role::Root      ? next.root
     : role == Role::Release ? next.release
                             : next.updater)
        .threshold = n;
  }
  // Read back as the updater reads it: what it would refuse is refused here.
  return manifest::ParseKeySet(manifest::EncodeKeySet(next));
}

std::string SignatureFile(const std::vector<const SigningKey*>& keys, std::string_view document) {
  // A single key writes the file itself; otherwise the signatures are joined in the order of keys.
  // An empty list does not reach front(), which needs an element.
  if (keys.size() == 1) return keys.front()->SignatureFile(document);
  std::vector<std::string> sigs;
  for (const SigningKey* k : keys) sigs.push_back(k->Sign(document));
  return manifest::JoinSignatures(sigs);
}

Result<HeldSet> SignNext(const HeldSet& prev, const KeySet& next,
                         const std::vector<const SigningKey*>& keys) {
  const std::string doc = manifest::EncodeKeySet(next);
  const std::string sigs = SignatureFile(keys, doc);
  // The same bytes are signed, followed here and returned, so what WriteSet stores is what passed
  // this check.
  auto followed = manifest::Follow(prev.set, doc, sigs);
  if (!followed.ok()) {
    return followed.error().Prefixed(
        fmt::format("an updater that holds version {} would refuse this set: ", prev.set.version));
  }
  return HeldSet{*followed, doc, sigs};
}

Result<void> WriteSet(const std::string& site, const HeldSet& set, std::ostream& out) {
  const std::string p = chainPath(site, set.set.version);
  if (file::Exists(p)) return Error::Text(p + " already exists (never overwritten)");
  ZV_TRY(file::MkdirAll(path::Dir(p), 0755));
  const std::string newest = path::Join({site, "keys.json"});
  // The numbered pair is written before the newest pair, so by the time keys.json changes, the
  // chain already holds the version it copies.
  for (const std::string& at : {p, newest}) {
    ZV_TRY(file::ReplaceAtomic(at, [&] { return set.document; }));
    ZV_TRY(file::ReplaceAtomic(at + ".sig", [&] { return set.signatures; }));
  }
  out << "wrote " << p << " and " << newest << " (version " << set.set.version
      << "), each with its .sig\n";
  return Ok();
}

std::optional<manifest::KeyPointer> PointerTo(const HeldSet& newest) {
  if (newest.set.version < 2) return std::nullopt;
  return manifest::KeyPointer{newest.set.version, digest::Sha256Hex(newest.document)};
}

Result<void> CheckManifest(const std::string& name, std::string_view document,
                           std::string_view signatures, const HeldSet& newest,
                           const std::vector<std::string>& builtIn) {
  auto named = manifest::PointerOf(document);
  if (!named.ok()) return named.error();
  // Either side may be empty: a manifest without a pointer passes only while the site is at
  // version 1, and one made under version 2 fails once version 3 is the newest, however well it is
  // signed.
  if (*named != PointerTo(newest)) {
    return Error::Wrap(Kind::Verify,
                       newest.set.version < 2
                           ? fmt::format("{} names a key set, but the site has none", name)
                           : fmt::format("{} does not name the site's key set, version {} (make "
                                         "it again: extension/updater --out this site)",
                                         name, newest.set.version));
  }
  return manifest::CheckSigned(name, newest.set,
                               name == "updater.json" ? Role::Updater : Role::Release, document,
                               signatures, builtIn);
}

std::string DescribeSet(const KeySet& set) {
  std::string out = fmt::format("key set version {}{}\n", set.version,
                                set.version == 1 ? " (the build's own keys)" : "");
  for (Role r : {Role::Root, Role::Release, Role::Updater}) {
    const manifest::KeyRole& role = set.of(r);
    out += fmt::format("{}: {} of {} must sign\n", roleName(r), role.threshold, role.keys.size());
    for (const std::string& k : role.keys) out += "  " + base64::Encode(k) + "\n";
  }
  if (!set.revoked.empty()) {
    out += "revoked:\n";
    for (const std::string& k : set.revoked) out += "  " + base64::Encode(k) + "\n";
  }
  return out;
}

Result<HeldSet> CheckLiveChain(const Context& ctx, manifest::Client& client,
                               const std::string& origin, const std::vector<std::string>& builtIn,
                               std::ostream& out) {
  const std::string beside = origin + "/downloads/latest.json";
  HeldSet implied{manifest::ImpliedSet(builtIn), {}, {}};
  auto newest = manifest::Get(ctx, client, manifest::NewestURL(beside), manifest::kMaxKeySet);
  // No chain published: the build's own keys, and nothing to say.
  if (!newest.ok() && newest.error().isNotExist()) return implied;
  // A failure other than a missing file ends the check, so an unreachable host is not taken for a
  // site without a chain.
  if (!newest.ok()) return newest.error();
  // This parse proves no signature; it only supplies the version and digest that the walk from the
  // implied set must arrive at.
  const manifest::KeySet set = ZV_TRY(manifest::ParseKeySet(*newest));
  manifest::Walked w =
      manifest::Walk(ctx, client, beside, implied, {set.version, digest::Sha256Hex(*newest)});
  if (w.stopped) return *w.stopped;
  out << fmt::format("keys.json: OK version {}, each version from 1 signed by the root before it\n",
                     w.newest.set.version);
  return w.newest;
}

}  // namespace zorvent::release
