/*
 * Carries out the "keys" verb, which shows a key set, makes and signs the next one, or adds
 * signatures to a document. KeysVerb picks the action from the first word in rest, and the helpers
 * turn the request's flags into loaded keys and a SetChange. Errors travel as Result values up to
 * the action, which prints them through fail and picks the exit status. The actions that write do
 * so only after their checks and signing are done.
 */
#include "release/keys_cli.h"

#include <fmt/format.h>

#include <optional>

#include "base/base64.h"
#include "base/code.h"
#include "base/file.h"
#include "base/text.h"
#include "manifest/keyset.h"
#include "release/keys.h"
#include "release/keysets.h"
#include "state/answer.h"

namespace zorvent::release {
namespace {

using manifest::Role;

int fail(std::ostream& err, const Error& e, Code code) {
  err << "zorvent-release keys: " << e.text() << '\n';
  return ExitStatus(code);
}

// Gives a reference, so the empty list for an absent flag has to be static to outlive the call.
const std::vector<std::string>& all(const KeysRequest& r, const std::string& name) {
  static const std::vector<std::string> none;
  auto it = r.flags.find(name);
  return it == r.flags.end() ? none : it->second;
}

// The last value wins when a flag is repeated: "--site a --site b" gives b.
std::string one(const KeysRequest& r, const std::string& name) {
  const auto& v = all(r, name);
  return v.empty() ? std::string() : v.back();
}

// The private keys of every --key, loaded.
Result<std::vector<SigningKey>> signingKeys(const KeysRequest& r) {
  std::vector<SigningKey> keys;
  // Loading stops at the first bad key. An empty value makes Load read the environment variable,
  // but with no --key at all the loop never runs and the request is refused below.
  for (const std::string& p : all(r, "key")) keys.push_back(ZV_TRY(SigningKey::Load(p, r.getenv)));
  if (keys.empty()) return Error::Text("--key FILE is needed (once per key that signs)");
  return keys;
}

// SigningKey can be moved but not copied, so signers are passed by pointer. The vector must
// outlive the result and must not grow meanwhile.
std::vector<const SigningKey*> pointers(const std::vector<SigningKey>& keys) {
  std::vector<const SigningKey*> out;
  for (const SigningKey& k : keys) out.push_back(&k);
  return out;
}

// Puts the flag's name before the error, so the maker sees which of several key flags was wrong.
Result<std::string> keyFlag(const std::string& flag, const std::string& t,
                            const env::Getenv& getenv) {
  auto k = KeyNamed(t, getenv);
  if (!k.ok()) return k.error().Prefixed("--" + flag + " ");
  return k;
}

Result<std::optional<std::vector<std::string>>> roleKeys(const KeysRequest& r,
                                                         const std::string& name,
                                                         const env::Getenv& getenv) {
  // An absent flag gives an empty optional rather than an empty list, so "leave this role alone"
  // can be told from a list of keys.
  if (r.flags.count(name) == 0) return std::optional<std::vector<std::string>>();
  std::vector<std::string> keys;
  for (const std::string& t : all(r, name)) {
    keys.push_back(ZV_TRY(keyFlag(name, t, getenv)));
  }
  return std::optional<std::vector<std::string>>(keys);
}

Result<SetChange> changeOf(const KeysRequest& r) {
  SetChange c;
  c.root = ZV_TRY(roleKeys(r, "root", r.getenv));
  c.release = ZV_TRY(roleKeys(r, "release", r.getenv));
  c.updater = ZV_TRY(roleKeys(r, "updater", r.getenv));
  for (const std::string& t : all(r, "revoke")) {
    c.revoke.push_back(ZV_TRY(keyFlag("revoke", t, r.getenv)));
  }
  // "release=2" gives the role release and n = 2. Without "=", the whole text is taken as the role
  // and n stays 0; a number that does not parse leaves n at 0 as well. The test on n below
  // therefore refuses both.
  for (const std::string& t : all(r, "threshold")) {
    const auto eq = t.find('=');
    const std::string role = t.substr(0, eq);
    std::int64_t n = 0;
    if (eq != std::string::npos) {
      if (auto parsed = text::ParseInt(t.substr(eq + 1))) n = *parsed;
    }
    const std::optional<Role> which = role == "root"      ? std::optional(Role::Root)
                                      : role == "release" ? std::optional(Role::Release)
                                      : role == "updater" ? std::optional(Role::Updater)
                                                          : std::nullopt;
    if (!which || n < 1) {
      return Error::Text("--threshold " + t + ": not ROLE=N (root, release or updater; N from 1)");
    }
    // Repeated flags are all kept, in the order given.
    c.thresholds.emplace_back(*which, n);
  }
  return c;
}

int show(const KeysRequest& r, std::ostream& out, std::ostream& err) {
  const std::string site = one(r, "site");
  if (site.empty()) {
    // Without --site the set shown is the one implied by the built-in keys alone.
    out << DescribeSet(manifest::ImpliedSet(r.builtIn));
    return 0;
  }
  auto newest = SiteNewest(site, r.builtIn);
  if (!newest.ok()) return fail(err, newest.error(), Code::Verify);
  out << DescribeSet(newest->set);
  return 0;
}

int next(const KeysRequest& r, std::ostream& out, std::ostream& err) {
  const std::string site = one(r, "site");
  if (site.empty()) return fail(err, Error::Text("--site DIR is needed"), Code::Usage);
  // The flags are checked before any signing key is loaded, so a mistake in them is reported as a
  // usage error first.
  auto change = changeOf(r);
  if (!change.ok()) return fail(err, change.error(), Code::Usage);
  auto keys = signingKeys(r);
  if (!keys.ok()) return fail(err, keys.error(), Code::Failed);
  // The newest set on the site, read starting from the built-in keys, is the base for the change.
  // It is needed twice: NextSet derives the new set from it, and SignNext takes it along with the
  // new one.
  auto prev = SiteNewest(site, r.builtIn);
  if (!prev.ok()) return fail(err, prev.error(), Code::Verify);
  auto set = NextSet(prev->set, *change);
  if (!set.ok()) return fail(err, set.error(), Code::Usage);
  auto signedSet = SignNext(*prev, *set, pointers(*keys));
  if (!signedSet.ok()) return fail(err, signedSet.error(), Code::Verify);
  // The site is written to only here, so every failure above leaves it as it was.
  if (auto w = WriteSet(site, *signedSet, out); !w.ok()) return fail(err, w.error(), Code::Failed);
  out << DescribeSet(signedSet->set)
      << fmt::format(
             "next: make latest.json and updater.json again with --out {} (they name version "
             "{}), then publish --site {}\n",
             site, signedSet->set.version, site);
  return 0;
}

// Adds the keys' signatures to DOC.sig, keeping those already there.
int sign(const KeysRequest& r, std::ostream& out, std::ostream& err) {
  // rest still holds the word "sign" at index 0, so a size of 2 means exactly one document.
  if (r.rest.size() != 2) return fail(err, Error::Text("keys sign DOC: one document"), Code::Usage);
  const std::string doc = r.rest[1];
  auto keys = signingKeys(r);
  if (!keys.ok()) return fail(err, keys.error(), Code::Failed);
  auto content = file::Read(doc);
  if (!content.ok()) return fail(err, content.error(), Code::Failed);
  std::vector<std::string> sigs;
  std::vector<std::string> signers;
  // At the first signing there is no .sig yet; the failed read then just leaves sigs empty.
  if (auto there = file::Read(doc + ".sig"); there.ok()) {
    for (std::string_view line : text::Split(*there, '\n')) {
      line = text::TrimSpace(line);
      // Blank lines are skipped, such as the empty piece after a final newline.
      if (line.empty()) continue;
      auto sig = base64::Decode(line);
      // An Ed25519 signature is 64 bytes. A line of another size stops the run with the file
      // unchanged, instead of being dropped when the file is rewritten.
      if (!sig || sig->size() != 64) {
        return fail(err, Error::Text(doc + ".sig: a line that is not a signature"), Code::Verify);
      }
      sigs.push_back(*sig);
    }
  }
  // The check runs against sigs as it grows, so a key given twice in one run signs only once. With
  // one signature in the file and two keys, one of which made it, the result holds two.
  for (const SigningKey& k : *keys) {
    // A key that has signed already adds nothing.
    auto by = manifest::Signers(*content, manifest::JoinSignatures(sigs), {k.PublicKey()});
    if (by.ok() && !by->empty()) continue;
    sigs.push_back(k.Sign(*content));
  }
  const std::string text = manifest::JoinSignatures(sigs);
  // The file is replaced as a whole, old signatures included, even when no key added one.
  if (auto w = file::ReplaceAtomic(doc + ".sig", [&] { return text; }); !w.ok()) {
    return fail(err, w.error(), Code::Failed);
  }
  // The number printed is the total in the file, not just those added by this run.
  out << fmt::format("wrote {}.sig ({} signatures)\n", doc, sigs.size());
  return 0;
}

}  // namespace

// Text that decodes to 32 bytes is taken as a public key before the file system is asked, so a
// file with such a name is not opened. Otherwise the text must be the path of a private key file,
// of which only the public half is returned.
Result<std::string> KeyNamed(const std::string& text, const env::Getenv& getenv) {
  if (auto raw = base64::Decode(text); raw && raw->size() == 32) return *raw;
  if (!file::Exists(text)) {
    return Error::Text(text + ": neither a base64 public key nor a key file");
  }
  auto key = SigningKey::Load(text, getenv);
  if (!key.ok()) return key.error();
  return key->PublicKey();
}

int KeysVerb(const KeysRequest& r, std::ostream& out, std::ostream& err) {
  // With no action given, the empty string matches none of the three and ends in the usage error
  // below.
  const std::string action = r.rest.empty() ? std::string() : r.rest[0];
  if (action == "show") return show(r, out, err);
  if (action == "next") return next(r, out, err);
  if (action == "sign") return sign(r, out, err);
  return fail(err, Error::Text("unknown action " + text::Quote(action) + " (show, next or sign)"),
              Code::Usage);
}

}  // namespace zorvent::release
