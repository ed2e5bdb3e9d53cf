// The chain of key sets as an installation follows it: the newest set it
// has seen, kept in its data folder, and the walk from there, one version at
// a time, to the set a manifest names.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/file.h"
#include "manifest/client.h"
#include "manifest/keyset.h"

namespace zorvent::manifest {

// The name of the kept set in the data folder.
inline constexpr const char* kKeyStoreFile = "keys.json";

// A set with the bytes it was read from: its document and signature file
// (both empty for the implied version 1).
struct HeldSet {
  KeySet set;
  std::string document;
  std::string signatures;
};

// Where an installation keeps its newest set: path (empty: nowhere, every
// walk starts from version 1) through files, which a store with a path needs.
struct KeyStore {
  std::string path;
  file::Ops* files = nullptr;
};

// The kept set, or version 1 when none is kept. A kept file that is a link
// or no regular file, cannot be read, does not parse or is not signed by the
// threshold of its own root keys is refused (Kind::Verify) and left as it
// is: the installation does not fall back to older trust on its own.
Result<HeldSet> LoadHeld(const KeyStore& store, const std::vector<std::string>& builtIn);

// Keeps held in the store, owner-only, replacing the old file whole.
Result<void> KeepHeld(const KeyStore& store, const HeldSet& held);

// The address of version n of the chain beside a manifest's address
// (".../downloads/latest.json" gives ".../downloads/keys/<n>.json"), and of
// the newest set (".../downloads/keys.json").
std::string ChainURL(std::string_view manifestURL, std::int64_t n);
std::string NewestURL(std::string_view manifestURL);

// Walks from held to the set pointer names, fetching each version after
// held's with its signature file and accepting it only as Follow does; the
// last one's document must have pointer's digest. Gives the newest set
// reached and, when the walk stopped short, why (the set reached is still
// sound: every step was checked).
struct Walked {
  HeldSet newest;
  std::optional<Error> stopped;
};
Walked Walk(const Context& ctx, Client& client, std::string_view manifestURL, const HeldSet& held,
            const KeyPointer& pointer);

}  // namespace zorvent::manifest
