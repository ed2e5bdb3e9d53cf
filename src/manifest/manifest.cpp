/*
 * Fetches release records, checks their signatures against the installation's key set and decodes
 * them. The loaders go through FetchSigned, which gets a document and its signature file, moves
 * the held key set forward when the document names a newer one, and returns the bytes only once
 * CheckSigned accepts them; Decode runs after that. Decoding is put together from setters that
 * hold references to the fields they fill, so the target must outlive it. CheckExpiry and
 * RolloutPercent work on decoded values with the caller's time, and the loaders leave both to
 * their caller.
 */
#include "manifest/manifest.h"

#include <fmt/format.h>

#include <memory>

#include "base/base64.h"
#include "base/digest.h"
#include "base/json.h"
#include "base/need.h"
#include "base/text.h"
#include "base/timefmt.h"
#include "consts/consts.h"
#include "manifest/fetch.h"
#include "ui/formats.h"

namespace zorvent::manifest {
namespace {

Error unreadable(std::string_view why) {
  return ui::Fail(Kind::Verify, ui::Detail::Unreadable, {std::string(why)});
}

// One file reference: url, sha256, size.
Result<void> decodeAsset(const json::Value& v, Asset& a) {
  json::Fields f;
  f.text("url", a.URL).text("sha256", a.Sha256).int64("size", a.Size);
  return f.decode(v);
}

// An object adds to what out already holds, and only null clears it. When an entry fails, those
// before it have already been stored.
json::Fields::Setter assetTable(std::map<std::string, Asset>& out) {
  return [&out](const json::Value& v) -> Result<void> {
    if (v.type == json::Value::Type::Null) {
      out.clear();
      return Ok();
    }
    if (v.type != json::Value::Type::Object) {
      return Error::Text("a table of files that is not a JSON object");
    }
    for (const json::Member& m : v.members) {
      Asset a;  // a later entry of the same key replaces the earlier one whole
      ZV_TRY(decodeAsset(m.value, a));
      out[m.name] = a;
    }
    return Ok();
  };
}

json::Fields::Setter assetOf(std::optional<Asset>& out) {
  return [&out](const json::Value& v) -> Result<void> {
    if (v.type == json::Value::Type::Null) {
      out.reset();
      return Ok();
    }
    if (v.type != json::Value::Type::Object) {
      return Error::Text("a file reference that is not a JSON object");
    }
    Asset a;
    ZV_TRY(decodeAsset(v, a));
    out = a;
    return Ok();
  };
}

// Takes lower-case digits only, so a digest written with A to F is refused.
bool isHex(std::string_view s, std::size_t n) {
  if (s.size() != n) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The deltas of the file list; none at all when the member is not a list of
// well-formed references, since an updater that ignores them is always right.
std::optional<std::vector<DeltaRef>> deltasOf(const json::Value& v) {
  if (v.type != json::Value::Type::Array) return std::nullopt;
  std::vector<DeltaRef> out;
  for (const json::Value& item : v.items) {
    if (item.type != json::Value::Type::Object) return std::nullopt;
    // Changed starts at -1 so that a missing count is told apart from a real 0 and refused below.
    DeltaRef d{.Size = 0, .Changed = -1};
    json::Fields f;
    f.text("from", d.From)
        .text("sha256", d.Sha256)
        .int64("size", d.Size)
        .int64("changed", d.Changed);
    if (!f.decode(item).ok()) return std::nullopt;
    // A reference may carry only its from and changed figures, with neither digest nor size. Half
    // a delta does not pass: a digest with size 0, or a size without a digest, drops the whole
    // list of deltas.
    const bool figures = d.Sha256.empty() && d.Size == 0;  // no delta published
    if (!isHex(d.From, kDeltaFrom) || (!figures && (!isHex(d.Sha256, 64) || d.Size <= 0)) ||
        d.Changed < 0) {
      return std::nullopt;
    }
    out.push_back(std::move(d));
  }
  return out;
}

// The file list's reference, and the deltas published beside it.
json::Fields::Setter fileListOf(std::optional<Asset>& out,
                                std::optional<std::vector<DeltaRef>>& deltas) {
  // The same value is read twice, first as the asset and then for its deltas. deltas is cleared in
  // between, so a null file list leaves none behind, and malformed deltas end as none without
  // failing the release.
  return [&out, &deltas, asset = assetOf(out)](const json::Value& v) -> Result<void> {
    ZV_TRY(asset(v));
    deltas.reset();
    if (!out) return Ok();
    json::Fields f;
    f.custom("deltas", [&deltas](const json::Value& d) -> Result<void> {
      deltas = deltasOf(d);
      return Ok();
    });
    return f.decode(v);
  };
}

json::Fields::Setter rolloutPlan(std::optional<RolloutPlan>& out) {
  return [&out](const json::Value& v) -> Result<void> {
    if (v.type == json::Value::Type::Null) {
      out.reset();
      return Ok();
    }
    if (v.type != json::Value::Type::Object) {
      return Error::Text("a rollout that is not a JSON object");
    }
    RolloutPlan p;
    // A plan without a percent must not pass for one of 0 percent; -1 fails the range check below.
    // A missing start likewise fails to parse as a time.
    p.Percent = -1;
    json::Fields f;
    f.int64("percent", p.Percent).text("start", p.Start).int64("days", p.Days);
    ZV_TRY(f.decode(v));
    if (p.Percent < 0 || p.Percent > 100) {
      return Error::Text(fmt::format("rollout: percent {} is not within 0..100", p.Percent));
    }
    if (!timefmt::ParseRFC3339(p.Start)) {
      return Error::Text("rollout: start " + text::Quote(p.Start) + " is not an RFC 3339 time");
    }
    if (p.Days < 0 || p.Days > 3650) {
      return Error::Text(fmt::format("rollout: days {} is not within 0..3650", p.Days));
    }
    out = p;
    return Ok();
  };
}

// A present expiry must be a time.
Result<void> checkExpiresText(const std::string& expires) {
  if (expires.empty() || timefmt::ParseRFC3339(expires)) return Ok();
  return unreadable("expires " + text::Quote(expires) + " is not an RFC 3339 time");
}

Result<void> decodeWith(std::string_view document, const json::Fields& fields) {
  // Text after the JSON value is let through here; on the loaders' path the signature has already
  // covered the document to its last byte.
  auto v = json::Parse(document, json::Trailing::Ignore);
  if (!v.ok()) return unreadable(v.error().text());
  if (v->type != json::Value::Type::Object && v->type != json::Value::Type::Null) {
    return unreadable("a release record that is not a JSON object");
  }
  if (auto r = fields.decode(*v); !r.ok()) return unreadable(r.error().text());
  return Ok();
}

bool verifyOne(std::string_view document, std::string_view sig, const std::string& key) {
  return digest::VerifyEd25519(key, document, sig);
}

}  // namespace

std::string UserAgent() {
  return "ZorventUpdater/" + std::string(consts::Version());
}

Result<std::string> Get(const Context& ctx, Client& client, const std::string& url,
                        std::int64_t limit) {
  std::string body;
  const Bounded request{
      .headers = {"Cache-Control: no-cache", "User-Agent: " + UserAgent()},
      .limit = limit,
      .badStatus =
          [&url](long status) {
            // Server errors and 429 may pass with time, so they count as Network; other bad
            // statuses are Verify. FetchSigned relies on the difference when a signature file
            // cannot be had.
            const Kind kind = status >= 500 || status == 429 ? Kind::Network : Kind::Verify;
            const Error e =
                ui::Fail(kind, ui::Detail::DocumentStatus, {url, std::to_string(status)});
            // A document that is not there is told apart from a bad one.
            return status == 404 || status == 410
                       ? e.Caused(std::make_error_code(std::errc::no_such_file_or_directory))
                       : e;
          },
  };
  // reset empties body, so that a transfer begun again does not add to the part already received.
  const Sink sink{.write = [&body](std::string_view chunk) -> Result<void> {
                    body.append(chunk);
                    return Ok();
                  },
                  .reset = [&body] { body.clear(); }};
  auto taken = BoundedGet(ctx, client, url, request, sink);
  if (!taken.ok()) return taken.error();
  // An answer over the limit is an error, never a document cut short.
  if (*taken > limit) return ui::Fail(Kind::Verify, ui::Detail::ResponseTooLarge);
  return body;
}

// Takes exactly one signature, and any one of keys is enough; no key set, role or threshold plays
// a part, unlike in CheckSigned. Keys of another length are skipped, so a list without a usable
// key ends in a mismatch.
Result<void> Verify(std::string_view document, std::string_view signature,
                    const std::vector<std::string>& keys) {
  auto sig = base64::Decode(text::TrimSpace(signature));
  if (!sig || sig->size() != 64) return ui::Fail(Kind::Verify, ui::Detail::SigFormat);
  for (const std::string& key : keys) {
    if (key.size() != 32) continue;
    if (verifyOne(document, *sig, key)) return Ok();
  }
  return ui::Fail(Kind::Verify, ui::Detail::SigMismatch);
}

Result<std::string> FetchSigned(const Context& ctx, Client& client, const std::string& url,
                                const Trust& trust, Role role) {
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole URL becomes the name.
  const std::string name = url.substr(url.rfind('/') + 1);
  // A kept set that cannot be read stops the load before any request.
  HeldSet held = ZV_TRY(LoadHeld(trust.keyStore, trust.keys));
  // Set only when both files arrived and CheckSigned refused them, the one failure that earns a
  // second try. Failed requests, a stopped walk and a differing set return without it.
  bool mismatched = false;
  // Runs at most twice and shares held between the runs, so a key set reached in the first is
  // where the second starts and the chain is not walked again.
  auto pair = [&]() -> Result<std::string> {
    std::string body = ZV_TRY(Get(ctx, client, url, kMaxManifest));
    auto sig = Get(ctx, client, url + ".sig", kMaxSignature);
    if (!sig.ok()) {
      // A network failure is passed on as it is, since it says nothing about whether the signature
      // exists. Other failures are reported as a missing signature, with a cause attached only
      // when the file is really not there.
      if (sig.error().is(Kind::Network)) return sig.error();
      const Error missing = ui::Fail(Kind::Verify, ui::Detail::SigMissing);
      return sig.error().isNotExist() ? missing.Caused(CauseCode(Cause::SignatureMissing))
                                      : missing;
    }
    // The set the document names is only a lead until the chain to it is
    // walked: each step is signed by the root keys of the one before.
    if (auto named = PointerOf(body); named.ok() && *named) {
      const KeyPointer& p = **named;
      // With version 3 held and 5 named, the walk has to pass 4 and 5. A lower version, say 2,
      // changes nothing: the held set does not go back, and the document is checked against
      // version 3 below.
      if (p.version > held.set.version) {
        Walked w = Walk(ctx, client, url, held, p);
        if (w.newest.set.version > held.set.version) {
          // Kept when it can be; a set not kept is walked to again next time.
          (void)KeepHeld(trust.keyStore, w.newest);
          held = std::move(w.newest);
        }
        // Comes after the set reached has been taken over, so a walk that stopped at 4 on the way
        // to 5 is not lost, though this load fails.
        if (w.stopped) return *w.stopped;
      } else if (p.version == held.set.version && held.set.version > 1 &&
                 p.sha256 != digest::Sha256Hex(held.document)) {
        // The same version with another digest means the document was made under a different set
        // than the one held. Version 1 is exempt because it has no document to take a digest of.
        return ui::Fail(Kind::Verify, ui::Detail::SetDiffers, {name, std::to_string(p.version)});
      }
    }
    // Uses the set as it stands after the walk, so keys dropped on the way no longer count for
    // this document.
    auto verified = CheckSigned(name, held.set, role, body, *sig, trust.keys);
    if (!verified.ok()) {
      mismatched = true;
      return verified.error();
    }
    return body;
  };
  auto first = pair();
  if (first.ok() || !mismatched) return first;
  // A host caught between replacing the document and its signature: both
  // once more, after a pause, past any cache (every request asks caches to
  // revalidate). A pair that stays wrong is refused as it was.
  Needed(trust.sleep, "manifest::Trust::sleep")(trust.recheck);
  auto second = pair();
  if (second.ok()) return second;
  // The first error is given even when the second try failed for another reason, such as the
  // network.
  return first.error();
}

// The setters write straight into out, so after an error it may be partly filled and should not be
// used.
Result<void> Decode(std::string_view document, ExtRelease& out) {
  json::Fields f;
  f.text("version", out.Version)
      .text("minVersion", out.MinVersion)
      .text("file", out.File)
      .text("sha256", out.Sha256)
      .int64("size", out.Size)
      .text("releasedAt", out.ReleasedAt)
      .texts("notes", out.Notes)
      .text("expires", out.Expires)
      .custom("rollout", rolloutPlan(out.Rollout))
      .custom("fileList", fileListOf(out.FileList, out.ListDeltas))
      .custom("keys", PointerSetter(out.Keys));
  ZV_TRY(decodeWith(document, f));
  return checkExpiresText(out.Expires);
}

Result<void> Decode(std::string_view document, UpdaterRelease& out) {
  json::Fields f;
  f.text("version", out.Version)
      .text("releasedAt", out.ReleasedAt)
      .texts("notes", out.Notes)
      .custom("files", assetTable(out.Files))
      .text("expires", out.Expires)
      .custom("keys", PointerSetter(out.Keys));
  ZV_TRY(decodeWith(document, f));
  return checkExpiresText(out.Expires);
}

namespace {

Result<ExtRelease> loadExtFrom(const Context& ctx, Client& client, const std::string& url,
                               const Trust& trust) {
  const std::string data = ZV_TRY(FetchSigned(ctx, client, url, trust));
  ExtRelease r;
  ZV_TRY(Decode(data, r));
  // Decoding does not object to absent members, and a good signature does not prove the record
  // complete, so the fields an update cannot do without are checked here. The digest is checked
  // for its length only, not its digits.
  if (r.Version.empty() || r.File.empty() || r.Sha256.size() != 64) {
    return ui::Fail(Kind::Verify, ui::Detail::EmptyField);
  }
  return r;
}

}  // namespace

Result<ExtRelease> LoadExtAt(const Context& ctx, Client& client, std::string_view origin,
                             const Trust& trust) {
  return loadExtFrom(ctx, client, std::string(origin) + "/downloads/latest.json", trust);
}

std::string ChannelPath(std::string_view channel) {
  return "/downloads/channels/" + std::string(channel) + "/latest.json";
}

Result<ExtRelease> LoadExtChannel(const Context& ctx, Client& client, std::string_view channel,
                                  const Trust& trust) {
  return loadExtFrom(ctx, client, std::string(consts::BaseURL()) + ChannelPath(channel), trust);
}

Result<UpdaterRelease> LoadUpdaterAt(const Context& ctx, Client& client, std::string_view origin,
                                     const Trust& trust) {
  // Signed under the Updater role, so signatures by keys that stand only in the release role do
  // not count.
  const std::string data = ZV_TRY(FetchSigned(
      ctx, client, std::string(origin) + "/downloads/updater.json", trust, Role::Updater));
  UpdaterRelease r;
  ZV_TRY(Decode(data, r));
  return r;
}

Result<ExtRelease> LoadExt(const Context& ctx, Client& client, const Trust& trust) {
  return LoadExtAt(ctx, client, consts::BaseURL(), trust);
}

Result<UpdaterRelease> LoadUpdater(const Context& ctx, Client& client, const Trust& trust) {
  return LoadUpdaterAt(ctx, client, consts::BaseURL(), trust);
}

Result<void> CheckExpiry(std::string_view name, std::string_view expires,
                         std::chrono::system_clock::time_point now) {
  if (expires.empty()) return Ok();
  auto at = timefmt::ParseRFC3339(expires);
  // Decode has checked this already, but the text may reach this function by another way, and an
  // expiry that cannot be read must not count as none.
  if (!at) return unreadable("expires " + text::Quote(expires) + " is not an RFC 3339 time");
  // Allows for clocks that disagree: a document stays good until kExpirySkew past its expiry, that
  // moment included.
  if (now - *at <= kExpirySkew) return Ok();
  return ui::Fail(Kind::Verify, ui::Detail::Expired, {std::string(name), std::string(expires)});
}

std::int64_t RolloutPercent(const RolloutPlan& plan, std::chrono::system_clock::time_point now) {
  auto start = timefmt::ParseRFC3339(plan.Start);
  // Without a number of days, with a start that cannot be read, or up to the start itself, the
  // share stays at the plan's percent.
  if (plan.Days <= 0 || !start || now <= *start) return plan.Percent;
  const auto span =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::hours(24) * plan.Days);
  const auto gone = std::chrono::duration_cast<std::chrono::seconds>(now - *start);
  if (gone >= span) return 100;
  // Grows evenly from the plan's percent to 100. From 10 percent over 10 days, after 5 days: 10 +
  // 90 * 432000 / 864000 = 55. Multiplying first matters, since gone / span alone would be 0 in
  // whole numbers. At the decoder's limit of 3650 days the product stays near 31.5 billion, well
  // within 64 bits.
  return plan.Percent + (100 - plan.Percent) * gone.count() / span.count();
}

// The architecture counts only outside darwin and windows. Any other system gets a linux key, and
// any architecture but arm64 gets amd64, so an unknown pair still yields a key rather than an
// error.
std::string AssetKey(std::string_view os, std::string_view arch) {
  if (os == "darwin") return "darwin-universal";
  if (os == "windows") return "windows-amd64";
  return arch == "arm64" ? "linux-arm64" : "linux-amd64";
}

}  // namespace zorvent::manifest
