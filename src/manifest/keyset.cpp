/*
 * Turns key set documents and signature files into checked records, and decides from them whether
 * a document carries enough signatures. ParseKeySet builds a set through membersOf, roleOf and
 * keyList, so a set it returns has distinct 32-byte keys and thresholds those keys can reach.
 * Signers matches signatures to keys here; CheckSigned and Follow compare the number of keys it
 * returns with a threshold. Nothing is kept between calls: the caller passes its held set to
 * Follow with the next document and gets back the next set or an error.
 */
#include "manifest/keyset.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <set>

#include "base/base64.h"
#include "base/digest.h"
#include "base/json.h"
#include "base/text.h"
#include "ui/formats.h"

namespace zorvent::manifest {
namespace {

Error unreadable(std::string_view why) {
  return ui::Fail(Kind::Verify, ui::Detail::KeysUnreadable, {std::string(why)});
}

Error badFormat() {
  return ui::Fail(Kind::Verify, ui::Detail::SigFormat);
}

using Value = json::Value;

// The members of an object by name, each present once, none unknown.
Result<std::vector<const Value*>> membersOf(const Value& v, std::string_view what,
                                            const std::vector<std::string_view>& names,
                                            std::size_t required) {
  // The result follows the order of names, so callers pick members by position; only the first
  // required ones are certain to be non-null. The pointers lead into v and hold only while v
  // lives.
  if (v.type != Value::Type::Object) return unreadable(fmt::format("{} is not an object", what));
  std::vector<const Value*> out(names.size(), nullptr);
  for (const json::Member& m : v.members) {
    auto it = std::find(names.begin(), names.end(), m.name);
    if (it == names.end()) {
      return unreadable(fmt::format("{} has an unknown member {}", what, text::Quote(m.name)));
    }
    // A reference into out, so the assignment below fills the slot. A slot already filled means a
    // repeated name, which is refused because two readers could otherwise disagree on which value
    // counts.
    const Value*& slot = out[std::size_t(it - names.begin())];
    if (slot != nullptr) {
      return unreadable(fmt::format("{} names {} twice", what, text::Quote(m.name)));
    }
    slot = &m.value;
  }
  for (std::size_t i = 0; i < required; ++i) {
    if (out[i] == nullptr) {
      return unreadable(fmt::format("{} lacks {}", what, text::Quote(std::string(names[i]))));
    }
  }
  return out;
}

// A whole number may arrive as signed or unsigned; an unsigned one is taken only when it fits, so
// the cast cannot wrap. The result lies in 1..2147483647, which keeps held.version + 1 in Follow
// from overflowing for a set read here.
Result<std::int64_t> positive(const Value& v, std::string_view what) {
  std::int64_t n = 0;
  if (v.type == Value::Type::Int) {
    n = v.i;
  } else if (v.type == Value::Type::Uint && v.u <= std::uint64_t(INT64_MAX)) {
    n = std::int64_t(v.u);
  } else {
    return unreadable(fmt::format("{} is not a whole number", what));
  }
  if (n < 1 || n > std::numeric_limits<std::int32_t>::max()) {
    return unreadable(fmt::format("{} {} is out of range", what, n));
  }
  return n;
}

// Gives the keys as raw bytes, not as their base64 text. An empty list passes, since nothing need
// be revoked; roleOf refuses it for a role.
Result<std::vector<std::string>> keyList(const Value& v, std::string_view what) {
  if (v.type != Value::Type::Array) return unreadable(fmt::format("{} is not a list", what));
  if (v.items.size() > kMaxKeys) {
    return unreadable(fmt::format("{} holds more than {} keys", what, kMaxKeys));
  }
  std::vector<std::string> keys;
  for (const Value& item : v.items) {
    if (item.type != Value::Type::String) {
      return unreadable(fmt::format("{} holds a key that is not a text", what));
    }
    // 32 bytes make 44 base64 characters: 40 for the first 30 bytes and 4 for the last 2, padding
    // included. The decoded size is still checked, because 44 characters can also hold 31 or 33
    // bytes.
    auto raw = item.str.size() == 44 ? base64::Decode(item.str) : std::nullopt;
    if (!raw || raw->size() != 32) {
      return unreadable(fmt::format("{} holds {}, not an Ed25519 public key", what,
                                    text::Quote(item.str.substr(0, 64))));
    }
    // A repeated key would inflate the count roleOf holds the threshold against: one key listed
    // twice with threshold 2 would pass there, yet Signers counts it once and the threshold could
    // not be met.
    if (std::find(keys.begin(), keys.end(), *raw) != keys.end()) {
      return unreadable(fmt::format("{} names {} twice", what, item.str));
    }
    keys.push_back(*raw);
  }
  return keys;
}

Result<KeyRole> roleOf(const Value& v, std::string_view what) {
  auto m = ZV_TRY(membersOf(v, what, {"keys", "threshold"}, 2));
  KeyRole r;
  r.keys = ZV_TRY(keyList(*m[0], fmt::format("{}.keys", what)));
  if (r.keys.empty()) return unreadable(fmt::format("{}.keys is empty", what));
  r.threshold = ZV_TRY(positive(*m[1], fmt::format("{}.threshold", what)));
  // A threshold of 3 over 2 keys is refused, as no signature file could satisfy it. The cast loses
  // nothing because positive gives at least 1.
  if (std::size_t(r.threshold) > r.keys.size()) {
    return unreadable(
        fmt::format("{}.threshold {} exceeds its {} keys", what, r.threshold, r.keys.size()));
  }
  return r;
}

std::string keyArray(const std::vector<std::string>& keys) {
  std::string out = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    out += (i == 0 ? "\"" : ", \"") + base64::Encode(keys[i]) + "\"";
  }
  return out + "]";
}

std::string roleJSON(const KeyRole& r) {
  return fmt::format("{{\"keys\": {}, \"threshold\": {}}}", keyArray(r.keys), r.threshold);
}

// The signatures of a file: the single signature of old when the whole text
// is one, else one a line.
std::optional<std::vector<std::string>> signaturesOf(std::string_view file) {
  const std::string_view whole = text::TrimSpace(file);
  // The whole text is tried first, so that one signature broken over several lines is not taken
  // for several bad ones. Whatever does not decode to exactly 64 bytes goes on to be read by
  // lines.
  if (auto one = base64::Decode(whole); one && one->size() == 64) {
    return std::vector<std::string>{*one};
  }
  std::vector<std::string> out;
  for (std::string_view line : text::Split(whole, '\n')) {
    line = text::TrimSpace(line);
    if (line.empty()) continue;
    auto sig = base64::Decode(line);
    // One bad line refuses the whole file. The count is tested before adding, so 16 signatures are
    // accepted and a 17th is not.
    if (!sig || sig->size() != 64 || out.size() == kMaxKeys) return std::nullopt;
    out.push_back(*sig);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

bool has(const std::vector<std::string>& keys, const std::string& k) {
  return std::find(keys.begin(), keys.end(), k) != keys.end();
}

const char* roleName(Role r) {
  switch (r) {
    case Role::Root:
      return "root";
    case Role::Release:
      return "release";
    case Role::Updater:
      return "updater";
  }
  return "";
}

}  // namespace

const KeyRole& KeySet::of(Role r) const {
  return r == Role::Root ? root : r == Role::Release ? release : updater;
}

std::string KeyText(std::string_view key) {
  return base64::Encode(key);
}

// The version and thresholds stay at their default of 1. Keys of another length and repeats are
// dropped without an error; if none remain, the roles are empty and no document can reach the
// threshold.
KeySet ImpliedSet(const std::vector<std::string>& builtIn) {
  KeySet s;
  for (const std::string& k : builtIn) {
    if (k.size() == 32 && !has(s.root.keys, k)) s.root.keys.push_back(k);
  }
  s.release = s.updater = s.root;
  return s;
}

Result<KeySet> ParseKeySet(std::string_view document) {
  // Checked before parsing, so the size of the document bounds the work spent on it.
  if (std::int64_t(document.size()) > kMaxKeySet) return unreadable("the document is too large");
  auto v = json::Parse(document, json::Trailing::Reject);
  if (!v.ok()) return unreadable(v.error().text());
  // The first four names are required; revoked, at index 4, may be null and is tested for that
  // below. The order of the names here fixes the indexes used from here on.
  auto m =
      ZV_TRY(membersOf(*v, "keys.json", {"version", "root", "release", "updater", "revoked"}, 4));
  KeySet s;
  s.version = ZV_TRY(positive(*m[0], "version"));
  s.root = ZV_TRY(roleOf(*m[1], "root"));
  s.release = ZV_TRY(roleOf(*m[2], "release"));
  s.updater = ZV_TRY(roleOf(*m[3], "updater"));
  if (m[4] != nullptr) s.revoked = ZV_TRY(keyList(*m[4], "revoked"));
  // Signature checks count only the keys in the roles, so a key that was revoked but left in one
  // would still be trusted. Such a set is refused instead.
  for (const std::string& k : s.revoked) {
    for (Role r : {Role::Root, Role::Release, Role::Updater}) {
      if (has(s.of(r).keys, k)) {
        return unreadable(
            fmt::format("{} is revoked and still among the {} keys", KeyText(k), roleName(r)));
      }
    }
  }
  return s;
}

// Signatures and the digest in a KeyPointer cover the exact bytes, so a change of spacing or
// member order here gives a document that earlier signatures no longer fit. An empty revoked list
// is left out.
std::string EncodeKeySet(const KeySet& s) {
  std::string out =
      fmt::format("{{\n  \"version\": {},\n  \"root\": {},\n  \"release\": {},\n  \"updater\": {}",
                  s.version, roleJSON(s.root), roleJSON(s.release), roleJSON(s.updater));
  if (!s.revoked.empty()) out += ",\n  \"revoked\": " + keyArray(s.revoked);
  return out + "\n}\n";
}

std::string JoinSignatures(const std::vector<std::string>& signatures) {
  std::string out;
  for (const std::string& s : signatures) out += base64::Encode(s) + "\n";
  return out;
}

Result<std::vector<std::string>> Signers(std::string_view document, std::string_view signatures,
                                         const std::vector<std::string>& candidates) {
  auto sigs = signaturesOf(signatures);
  if (!sigs) return badFormat();
  std::vector<std::string> out;
  // A key counts once, even if it is listed twice among the candidates or its signature stands on
  // several lines: has skips the repeat and the break ends the search at the first match.
  // Thresholds rely on this, since they count distinct keys.
  for (const std::string& key : candidates) {
    if (key.size() != 32 || has(out, key)) continue;
    for (const std::string& sig : *sigs) {
      if (digest::VerifyEd25519(key, document, sig)) {
        out.push_back(key);
        break;
      }
    }
  }
  return out;
}

Result<void> CheckSigned(std::string_view name, const KeySet& set, Role role,
                         std::string_view document, std::string_view signatures,
                         const std::vector<std::string>& builtIn) {
  const KeyRole& trusted = set.of(role);
  const std::vector<std::string> good = ZV_TRY(Signers(document, signatures, trusted.keys));
  // Enough good signatures settle the matter whatever else the file holds. With a threshold of 2,
  // signatures by two current keys and one revoked key pass; the keys out of service are looked at
  // only when the count falls short.
  if (std::int64_t(good.size()) >= trusted.threshold) return Ok();
  // Keys this installation knows that may no longer sign: said by name.
  std::vector<std::string> outOfService = set.revoked;
  for (const std::string& k : builtIn) {
    if (!has(trusted.keys, k)) outOfService.push_back(k);
  }
  // From here on the document is refused in any case, and this second pass only chooses the error.
  // A key both built in and revoked may stand in the list twice, which Signers evens out.
  const std::vector<std::string> bad = ZV_TRY(Signers(document, signatures, outOfService));
  if (!bad.empty()) {
    return ui::Fail(Kind::Verify, ui::Detail::RevokedSig,
                    {std::string(name), KeyText(bad.front()), std::to_string(set.version)});
  }
  if (good.empty() && trusted.threshold == 1)
    return ui::Fail(Kind::Verify, ui::Detail::SigMismatch);
  return ui::Fail(Kind::Verify, ui::Detail::SigsShort,
                  {std::string(name), std::to_string(good.size()), std::to_string(set.version),
                   std::to_string(trusted.threshold)});
}

Result<KeySet> Follow(const KeySet& held, std::string_view document, std::string_view signatures) {
  const std::int64_t wanted = held.version + 1;
  KeySet next = ZV_TRY(ParseKeySet(document));
  // With version 3 held, a document of version 3 or lower is not newer, version 5 skips a step,
  // and only version 4 goes on to the signatures.
  if (next.version <= held.version) {
    return ui::Fail(Kind::Verify, ui::Detail::KeysNotNewer,
                    {std::to_string(next.version), std::to_string(held.version)});
  }
  if (next.version != wanted) {
    return ui::Fail(Kind::Verify, ui::Detail::KeysSkipped,
                    {std::to_string(wanted), std::to_string(next.version)});
  }
  struct Signing {
    const KeySet* by;
    ui::Detail what;
  };
  // The held set must sign so that trust passes on from keys already accepted; without that, a set
  // signed only by itself would do. The next set must sign too, which shows that enough of its own
  // root keys can sign. A key in both sets counts for both.
  for (const Signing& s :
       {Signing{&held, ui::Detail::TheHeldSet}, Signing{&next, ui::Detail::TheNextSet}}) {
    const std::vector<std::string> signers = ZV_TRY(Signers(document, signatures, s.by->root.keys));
    if (std::int64_t(signers.size()) < s.by->root.threshold) {
      return ui::Fail(Kind::Verify, ui::Detail::RootSigsShort,
                      {std::to_string(next.version), ui::Say(s.what),
                       std::to_string(signers.size()), std::to_string(s.by->root.threshold)});
    }
  }
  return next;
}

// The setter holds a reference to out, which must outlive the decoding. out changes only once the
// whole reference has decoded; a missing version stays 0, below that of any parsed set, so
// FetchSigned neither walks nor compares digests for it.
json::Fields::Setter PointerSetter(std::optional<KeyPointer>& out) {
  return [&out](const Value& v) -> Result<void> {
    if (v.type == Value::Type::Null) {
      out.reset();
      return Ok();
    }
    if (v.type != Value::Type::Object) {
      return Error::Text("a key set reference that is not a JSON object");
    }
    KeyPointer p;
    json::Fields inner;
    inner.int64("version", p.version).text("sha256", p.sha256);
    ZV_TRY(inner.decode(v));
    out = p;
    return Ok();
  };
}

Result<std::optional<KeyPointer>> PointerOf(std::string_view manifest) {
  std::optional<KeyPointer> out;
  json::Fields f;
  f.custom("keys", PointerSetter(out));
  auto v = json::Parse(manifest, json::Trailing::Ignore);
  if (!v.ok()) return Error::Wrap(Kind::Verify, v.error().text());
  // JSON of another type names no key set, so the answer is none rather than an error; judging the
  // document itself is left to Decode.
  if (v->type != Value::Type::Object) return out;
  if (auto r = f.decode(*v); !r.ok()) return Error::Wrap(Kind::Verify, r.error().text());
  return out;
}

}  // namespace zorvent::manifest
