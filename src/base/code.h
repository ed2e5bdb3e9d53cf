// The result code of a run, which is also the process's exit status.
#pragma once

namespace zorvent {

enum class Code : int {
  OK = 0,
  Usage = 1,       // the command line was wrong
  Verify = 2,      // a manifest, signature, archive or digest was refused
  NoFolder = 3,    // no extension folder (or, for a rollback, no backup)
  Failed = 4,      // a write or any other failure
  Permission = 5,  // the system refused access (macOS privacy settings)
  Network = 6,     // the release server could not be reached
  Busy = 7,        // another run holds the lock
};

// A failure's code: state/answer.h.

// The exit status a code stands for.
constexpr int ExitStatus(Code c) {
  return static_cast<int>(c);
}

}  // namespace zorvent
