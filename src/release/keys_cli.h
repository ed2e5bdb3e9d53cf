// `zorvent-release keys`: the key set ceremony on the command line.
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/platform/environment.h"

namespace zorvent::release {

// The verb's words: its action and arguments, and its flags by name.
struct KeysRequest {
  std::vector<std::string> rest;
  std::map<std::string, std::vector<std::string>> flags;
  std::vector<std::string> builtIn;  // the build's keys, version 1
  env::Getenv getenv;
};

// Runs "keys show", "keys next" or "keys sign"; gives the exit status, the
// error already printed to err as "zorvent-release keys: ...".
int KeysVerb(const KeysRequest& r, std::ostream& out, std::ostream& err);

// A key named on the command line: the base64 text of an Ed25519 public key,
// or a private key file whose public half is meant.
Result<std::string> KeyNamed(const std::string& text, const env::Getenv& getenv);

}  // namespace zorvent::release
