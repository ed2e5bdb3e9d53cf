// The process facilities that differ between systems, with a POSIX
// implementation: liveness of another process, our own identifier, running a
// program with its combined output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zorvent::process {

// Our own process identifier.
std::int64_t CurrentPid();

// The value of an environment variable; empty when it is not set.
std::string Getenv(std::string_view name);

// Whether a process with this identifier exists. Identifiers below 1, or
// beyond what the system can name, are not alive; a process that exists but
// belongs to someone else is alive.
bool Alive(std::int64_t pid);

// What a finished program left: its standard output and standard error
// interleaved as written, and an error when it could not start or did not exit
// with status 0 ("exit status 1", "signal: killed").
struct Output {
  std::string combined;
  std::optional<Error> err;
};

// Which of the program's output streams are captured.
enum class Streams { Combined, StdoutOnly };

// Runs name with args (no shell). A name without a slash is looked up in PATH.
// Standard input is empty; with StdoutOnly, standard error is thrown away.
Output Run(const std::string& name, const std::vector<std::string>& args,
           Streams streams = Streams::Combined);

// How RunChecked describes a failure.
struct Report {
  bool withArgs = false;      // the arguments after the program's name
  std::size_t maxOutput = 0;  // at most this many bytes of output; 0 for all
};

// Runs a program (combined output) and turns a failure into the error
// "<base name>[ <args>]: <why> <trimmed output>".
Result<void> RunChecked(const std::string& name, const std::vector<std::string>& args,
                        Report report);

}  // namespace zorvent::process
