// The private world the end-to-end tests run the real executable in: a
// network namespace of its own where the release host names point at
// 127.0.0.1, and a mount namespace whose system CA bundle also trusts a CA
// made for the test. Needs root; without it the tests are skipped.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/paths.h"
#include "support/tls.h"

namespace zorvent::e2e {

// Enters the namespaces; called once from main before any thread starts.
void Setup();

// Why the world could not be made, when it could not.
const std::optional<std::string>& Unavailable();

// The certificate set the system now trusts, for the release server.
const testing::TestPKI& PKI();

// What one run of the executable left.
struct Ran {
  int code = -1;
  std::string out, err;
};

// Where the updater's standard error goes: a pipe, or a pseudo-terminal in
// raw mode (so its bytes arrive as written).
enum class ErrTo { Pipe, Terminal };

// Runs the updater under test as the unprivileged user "nobody" with exactly
// the given environment. stdinText empty means standard input is at its end.
// exe is the updater variant under test unless another program is named.
// With a jail, the program runs with that folder as its root (exe is then a
// path inside it).
Ran RunUpdater(const std::vector<std::string>& args, const std::vector<std::string>& env,
               const std::string& stdinText = "", const std::string& exe = ZORVENT_E2E_EXE,
               ErrTo errTo = ErrTo::Pipe, const std::string& jail = "");

// Hands a tree to "nobody", who runs the updater.
void GiveAway(const std::string& path);

inline constexpr unsigned kNobody = 65534;

}  // namespace zorvent::e2e
