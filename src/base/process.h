// The process facilities that differ between systems: liveness of another
// process, our own identifier and path, the user, the terminal, running a
// program with its combined output. One implementation file per system
// (process_posix.cpp, process_win32.cpp); nothing here shows a system type.
#pragma once

#include <chrono>
#include <cstdint>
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

// The user this process runs as: a numeric identity (the uid; 0 where the
// system has none) and the login name (empty when unknown).
std::int64_t UserID();
std::string UserName();

// The language the user reads the system in, as a locale name ("ko-KR"):
// Windows' display language; empty on systems that keep none apart from the
// environment.
std::string DisplayLanguage();

// The standard streams.
enum class Stream { In, Out, Err };

// Whether the stream is a terminal (on Windows, a console) a person reads.
bool IsTerminal(Stream s);

// The value of an environment variable; empty when it is not set.
std::string Getenv(std::string_view name);

// The user's home folder: $HOME, or on Windows %USERPROFILE%; empty when unknown.
std::string HomeDir();

// The proxy a person set for the whole system, where the system keeps one
// apart from the environment (Windows' Internet settings): the proxy list
// ("host:port" or "http=host:port;https=host:port") and the list of hosts
// reached directly, both as the system gives them; empty elsewhere.
struct SystemProxy {
  std::string proxy;
  std::string bypass;
};
SystemProxy UserProxy();

// Makes the console show and read UTF-8 text (Windows; nothing elsewhere).
void UseUTF8Console();

#if defined(_WIN32)
// The program's arguments after its name, from the UTF-16 form Windows hands
// to wmain, as UTF-8.
std::vector<std::string> WideArguments(int argc, wchar_t** argv);
#endif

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

}  // namespace zorvent::process
