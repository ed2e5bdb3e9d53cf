// The signed release manifests: "latest.json" for the extension and
// "updater.json" for the updater's own builds, each with a detached Ed25519
// signature at the same URL followed by ".sig".
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "consts/consts.h"
#include "manifest/client.h"
#include "manifest/keychain.h"
#include "manifest/keyset.h"
#include "manifest/url.h"

namespace zorvent::manifest {

// A staged rollout: the share of background runs offered the release, from
// Percent at Start rising linearly to 100 over Days (no ramp when 0).
struct RolloutPlan {
  std::int64_t Percent = 100;
  std::string Start;
  std::int64_t Days = 0;
};

struct Asset {
  std::string URL;
  std::string Sha256;
  std::int64_t Size = 0;
};

// A file list expressed against an earlier one (listdelta.h), as the
// manifest names it: the earlier list by the first kDeltaFrom hex digits of
// its text's SHA-256, the delta's stored bytes by their SHA-256 (its name,
// "delta-<sha256>" beside the list) and size, and the stored bytes of the
// objects the list holds that the earlier one does not. A delta that would
// not be smaller than the list is not published: then the reference holds
// the figures alone (no sha256, size 0).
struct DeltaRef {
  std::string From;
  std::string Sha256;
  std::int64_t Size = 0;
  std::int64_t Changed = 0;

  bool Published() const { return !Sha256.empty(); }
};

inline constexpr std::size_t kDeltaFrom = 16;

struct ExtRelease {
  std::string Version;
  std::string MinVersion;
  std::string File;
  std::string Sha256;
  std::int64_t Size = 0;
  std::string ReleasedAt;
  std::vector<std::string> Notes;
  // When set: the document is refused once this time has passed (RFC 3339).
  std::string Expires;
  std::optional<RolloutPlan> Rollout;
  // When set: every file of the release is also published on its own, listed
  // in the document at this address (manifest/filelist.h).
  std::optional<Asset> FileList;
  // When set (the file list's "deltas", even empty): the site publishes the
  // list also against its recent earlier lists, newest first. A member that
  // cannot be read leaves it unset, as an updater that does not know it.
  std::optional<std::vector<DeltaRef>> ListDeltas;
  // When set: the key set the document was signed under (keyset.h).
  std::optional<KeyPointer> Keys;
};

struct UpdaterRelease {
  std::string Version;
  std::string ReleasedAt;
  std::vector<std::string> Notes;
  std::map<std::string, Asset> Files;
  std::string Expires;
  std::optional<KeyPointer> Keys;
};

inline constexpr std::int64_t kMaxManifest = 1048576;
inline constexpr std::int64_t kMaxSignature = 4096;

// Whom a signed document is trusted from, and how a doubtful one is asked for
// again. keys are the build's own, version 1 of the key sets: any one of
// them may sign either manifest until a newer set says otherwise. A
// manifest that names a newer set than the one kept in keyStore has the
// chain walked to it first (keychain.h), and the set reached is kept; from
// then on that set's keys alone are trusted. A document whose signature does
// not verify is fetched once more with its signature after recheck, since a
// host that replaces the two one after the other serves a mismatched pair for
// a moment.
struct Trust {
  std::vector<std::string> keys;
  // Where the newest set seen is kept; with an empty path nothing is kept and
  // every load starts from version 1.
  KeyStore keyStore;
  std::chrono::milliseconds recheck = std::chrono::seconds(2);
  // The pause before the second try; the caller's, required.
  std::function<void(std::chrono::milliseconds)> sleep;
};

// The fetched, verified and decoded manifests.
Result<ExtRelease> LoadExt(const Context& ctx, Client& client, const Trust& trust);
Result<UpdaterRelease> LoadUpdater(const Context& ctx, Client& client, const Trust& trust);

// The same from another origin than the built-in one ("https://host"), for
// the maker's live check; the host rule still applies.
Result<ExtRelease> LoadExtAt(const Context& ctx, Client& client, std::string_view origin,
                             const Trust& trust);
Result<UpdaterRelease> LoadUpdaterAt(const Context& ctx, Client& client, std::string_view origin,
                                     const Trust& trust);

// Where a named channel's extension manifest lies beside the default one,
// below the base URL: "/downloads/channels/<name>/latest.json". The name must
// pass state::ValidChannel; it is put into the path as it is.
std::string ChannelPath(std::string_view channel);

// The extension manifest of a named channel, fetched, verified and checked
// as the default one is.
Result<ExtRelease> LoadExtChannel(const Context& ctx, Client& client, std::string_view channel,
                                  const Trust& trust);

// How far in the past a document's expiry may lie before it is refused: the
// allowance for a user's clock running fast.
inline constexpr std::chrono::minutes kExpirySkew{5};

// Refuses the document (named in the error) when expires is set and lies more
// than kExpirySkew before now.
Result<void> CheckExpiry(std::string_view name, std::string_view expires,
                         std::chrono::system_clock::time_point now);

// The share of installations (0..100) a rollout offers the release to at now.
std::int64_t RolloutPercent(const RolloutPlan& plan, std::chrono::system_clock::time_point now);

// The platform key of updater.json's "files" table.
std::string AssetKey(std::string_view os, std::string_view arch);

// "ZorventUpdater/<version>", sent with every request.
std::string UserAgent();

// The steps, for tests and fuzzing.
Result<std::string> Get(const Context& ctx, Client& client, const std::string& url,
                        std::int64_t limit);
Result<std::string> FetchSigned(const Context& ctx, Client& client, const std::string& url,
                                const Trust& trust, Role role = Role::Release);
Result<void> Verify(std::string_view document, std::string_view signature,
                    const std::vector<std::string>& keys);
Result<void> Decode(std::string_view document, ExtRelease& out);
Result<void> Decode(std::string_view document, UpdaterRelease& out);

}  // namespace zorvent::manifest
