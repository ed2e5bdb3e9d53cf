// Key sets: which keys are trusted for what, in numbered versions that
// chain. A set names its root keys (of which a threshold must sign the next
// set), the keys that sign latest.json and the keys that sign updater.json,
// each with the number of them that must sign. Version 1 is never published:
// it is the build's own keys in every role, any one of them enough.
//
// Everything here is pure: bytes and keys in, records out. Fetching the
// chain and keeping the newest set are keychain.h's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace zorvent::manifest {

// The roles a key may have in a set.
enum class Role { Root, Release, Updater };

// Keys (32 raw bytes each, distinct) and how many of them must sign.
struct KeyRole {
  std::vector<std::string> keys;
  std::int64_t threshold = 1;
  bool operator==(const KeyRole&) const = default;
};

struct KeySet {
  std::int64_t version = 1;
  KeyRole root, release, updater;
  // Keys taken out of service, named so that a document one of them signed
  // is refused with its name; trust never reads this list.
  std::vector<std::string> revoked;

  const KeyRole& of(Role r) const;
  bool operator==(const KeySet&) const = default;
};

// What a manifest says of the key set it was signed under: its version and
// the SHA-256 of its document.
struct KeyPointer {
  std::int64_t version = 0;
  std::string sha256;
  bool operator==(const KeyPointer&) const = default;
};

inline constexpr std::int64_t kMaxKeySet = 65536;
// The most keys in one role and the most signatures in one signature file.
inline constexpr std::size_t kMaxKeys = 16;

// Version 1: the build's keys in every role, threshold 1.
KeySet ImpliedSet(const std::vector<std::string>& builtIn);

// Reads a key set document strictly: exactly the members "version",
// "root", "release", "updater" and, optionally, "revoked", each once, with
// member names written as here; every key the standard base64 text of 32
// bytes; 1 to kMaxKeys distinct keys per role and a threshold from 1 to their
// number; a version from 1 up; no revoked key in any role; nothing after
// the object. The error wraps Kind::Verify.
Result<KeySet> ParseKeySet(std::string_view document);

// The document for a set, which ParseKeySet reads back as the same set.
std::string EncodeKeySet(const KeySet& set);

// The signature file of a document signed by several keys: one base64
// signature a line. A file of one signature is the single-key form.
std::string JoinSignatures(const std::vector<std::string>& signatures);

// Which of candidates signed document, by the signature file: each
// candidate at most once, in candidates' order. The file is the single
// signature of old (white space around it, line breaks inside it) or up
// to kMaxKeys lines of one signature each; anything else is refused with
// ui::Detail::SigFormat.
Result<std::vector<std::string>> Signers(std::string_view document, std::string_view signatures,
                                         const std::vector<std::string>& candidates);

// Whether document (named name in errors) is signed by role's threshold of
// set's keys. A signature by a key the set has revoked, or by one of
// builtIn that the set no longer trusts for role, is refused with that
// key's name. With one key needed and none signing, the error is the
// single-key one, ui::Detail::SigMismatch.
Result<void> CheckSigned(std::string_view name, const KeySet& set, Role role,
                         std::string_view document, std::string_view signatures,
                         const std::vector<std::string>& builtIn);

// The set that follows held: document must be version held.version + 1,
// signed by the threshold of held's root keys and by the threshold of its
// own. The error wraps Kind::Verify and says which condition failed.
Result<KeySet> Follow(const KeySet& held, std::string_view document, std::string_view signatures);

// The key set a manifest names ("keys": {"version": N, "sha256": "..."}),
// read leniently like the rest of the manifest; none when absent or null.
// The setter is the member's decoder inside a manifest's fields.
Result<std::optional<KeyPointer>> PointerOf(std::string_view manifest);
json::Fields::Setter PointerSetter(std::optional<KeyPointer>& out);

// The base64 text of a key, as errors and the toolkit name it.
std::string KeyText(std::string_view key);

}  // namespace zorvent::manifest
