// The maker's side of key sets: the chain kept in the site folder, the next
// version made from the one before, and every check the updater makes of a
// set or of a manifest signed under one, made before anything is published.
//
// A site folder holds the chain as the host serves it: keys/<N>.json with
// keys/<N>.json.sig for every version from 2 up, and the newest again as
// keys.json with keys.json.sig.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "manifest/client.h"
#include "manifest/keychain.h"
#include "manifest/keyset.h"
#include "release/keys.h"

namespace zorvent::release {

// The site's newest set, reached from version 1 (builtIn) one version at a
// time and checked at each step as the updater checks it; version 1 when
// the site holds no chain. keys.json must be the newest version's copy.
Result<manifest::HeldSet> SiteNewest(const std::string& site,
                                     const std::vector<std::string>& builtIn);

// What the next version changes: a role given is replaced whole (its
// threshold kept unless thresholds says otherwise); every revoked key leaves
// every role and joins the revoked list.
struct SetChange {
  std::optional<std::vector<std::string>> root, release, updater;
  std::vector<std::string> revoke;
  std::vector<std::pair<manifest::Role, std::int64_t>> thresholds;
};

// The set after prev with change applied, as the updater would read it.
Result<manifest::KeySet> NextSet(const manifest::KeySet& prev, const SetChange& change);

// The document of next signed by keys, accepted only when the updater that
// holds prev would follow it (manifest::Follow); the error says what is
// missing.
Result<manifest::HeldSet> SignNext(const manifest::HeldSet& prev, const manifest::KeySet& next,
                                   const std::vector<const SigningKey*>& keys);

// Writes version n of the chain into the site and makes it the newest; a
// version already there is never overwritten.
Result<void> WriteSet(const std::string& site, const manifest::HeldSet& set, std::ostream& out);

// The pointer a manifest signed under the site's newest set carries; none
// for version 1.
std::optional<manifest::KeyPointer> PointerTo(const manifest::HeldSet& newest);

// The signature file of document signed by every key.
std::string SignatureFile(const std::vector<const SigningKey*>& keys, std::string_view document);

// Whether a manifest of the site (name: "latest.json" or "updater.json")
// would pass the updater that holds the site's newest set: signed by its
// role's threshold, naming that set.
Result<void> CheckManifest(const std::string& name, std::string_view document,
                           std::string_view signatures, const manifest::HeldSet& newest,
                           const std::vector<std::string>& builtIn);

// The human form of a set: its version and each role's keys and threshold.
std::string DescribeSet(const manifest::KeySet& set);

// Fetches the live chain beside origin's manifests from version 1 and says
// what it found; a site without keys.json gives version 1 and says
// nothing. The newest set reached, or the first failure.
Result<manifest::HeldSet> CheckLiveChain(const Context& ctx, manifest::Client& client,
                                         const std::string& origin,
                                         const std::vector<std::string>& builtIn,
                                         std::ostream& out);

}  // namespace zorvent::release
