// Processes: our own identifier and path, liveness of another process, and
// running a program with its combined output. One implementation file per
// system (process_posix.cpp, process_win32.cpp); nothing here shows a system
// type.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zorvent::process {

// Our own process identifier.
std::int64_t CurrentPid();

// The path of the running executable, as the system reports it.
Result<std::string> ExecutablePath();

// The program that the scheduled task starts, as carried inside this
// executable (Windows builds); nothing elsewhere.
std::optional<std::string> BackgroundStarter();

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

// How long a program may run before it is stopped and counts as failed. The
// system tools the updater starts answer in well under a second; one that
// hangs (a service it started waiting on a prompt) must not hold a run.
inline constexpr std::chrono::milliseconds kProgramLimit = std::chrono::seconds(60);

// Runs name with args (no shell). A name without a slash is looked up in PATH.
// Standard input is empty; with StdoutOnly, standard error is thrown away.
// The child gets its three standard streams and no other handle of ours. The
// run ends when the program ends, even while something it started still holds
// its output open (what the program wrote by then is kept); a program still
// running after limit is stopped, with the error "timed out after <n> s".
Output Run(const std::string& name, const std::vector<std::string>& args,
           Streams streams = Streams::Combined, std::chrono::milliseconds limit = kProgramLimit);

// The error of a program stopped at its time limit.
Error TimedOut(std::chrono::milliseconds limit);

// How RunChecked describes a failure.
struct Report {
  bool withArgs = false;      // the arguments after the program's name
  std::size_t maxOutput = 0;  // at most this many bytes of output; 0 for all
};

// Runs a program (combined output) and turns a failure into the error
// "<base name>[ <args>]: <why> <trimmed output>".
Result<void> RunChecked(const std::string& name, const std::vector<std::string>& args,
                        Report report);

// How a part that starts system tools takes them: a program and its arguments,
// run to its end, its failure as an error (tests substitute it).
using Exec = std::function<Result<void>(const std::string&, const std::vector<std::string>&)>;

}  // namespace zorvent::process
