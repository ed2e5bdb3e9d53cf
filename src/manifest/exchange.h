// The HTTPS client's judgement, apart from the transfer: what a response's
// header block says (ParseHead), what the client does once it is complete
// (Next), and what it does when a transfer breaks (AfterBreak). All are pure,
// so every rule is a row in a table of tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zorvent::manifest {

// What one response's header block says, as far as the client acts on it.
struct ResponseHead {
  long status = 0;
  std::optional<std::int64_t> length;                   // Content-Length, when it is a number
  std::string location;                                 // Location, as the server wrote it
  std::optional<std::chrono::milliseconds> retryAfter;  // seconds, or an HTTP date from now
  bool acceptsRanges = false;                           // Accept-Ranges: bytes
  // The name by which If-Range may ask for the same file: a strong ETag, else
  // Last-Modified; empty when the answer takes no byte ranges.
  std::string validator;
  std::optional<std::int64_t> rangeStart;  // the first byte of "Content-Range: bytes a-b/n"
  bool operator==(const ResponseHead&) const = default;
};

// Reads the lines of a header block, status line first (each line as the
// server sent it, line end included or not). A later status line starts over,
// as after a 100 Continue; a line that begins with a space or a tab continues
// the header before it. Names are matched without regard to case; of a
// repeated header the last counts; a value that does not parse counts as
// missing. now dates a Retry-After given as an HTTP date.
ResponseHead ParseHead(const std::vector<std::string>& lines,
                       std::chrono::system_clock::time_point now);

// How often and how soon an exchange is tried again.
struct RetryPolicy {
  int attempts = 3;                      // in all, the first included
  std::chrono::milliseconds base{1000};  // before the second; doubled each time
};

// The wait before the attempt after `attempt` (1 for the first): the
// server's Retry-After when it gave one, else base * 2^(attempt-1) * jitter
// (jitter is drawn from [0.75, 1.25) by the caller); nothing when every
// attempt is spent or the wait would not end within left.
std::optional<std::chrono::milliseconds> RetryWait(
    const RetryPolicy& policy, int attempt, std::chrono::milliseconds left,
    std::optional<std::chrono::milliseconds> retryAfter, double jitter);

// What the client does with a response whose head is complete.
enum class Action {
  Follow,    // a redirect with a Location: its body is thrown away, the next hop is asked
  Retry,     // a passing failure (408, 429, 5xx but 501): after wait, the request again
  Resume,    // the 206 that continues a kept file at the byte asked for
  BadRange,  // a 206 that does not: the attempt fails
  Restart,   // a resumed request answered with something else: the kept part goes
  Deliver,   // the answer: the caller judges the head and takes the body
};

struct Decision {
  Action action = Action::Deliver;
  std::chrono::milliseconds wait{0};  // for Retry
  bool operator==(const Decision&) const = default;
};

// Decides for attempt `attempt`, with left until the deadline; kept is the
// byte a resumed request asked to start at.
Decision Next(const ResponseHead& head, int attempt, std::chrono::milliseconds left,
              std::optional<std::int64_t> kept, const RetryPolicy& policy, double jitter);

// Where a broken body goes on: the file's name as its server gave it, and
// the bytes kept so far.
struct Resume {
  std::string validator;
  std::int64_t from = 0;
  bool operator==(const Resume&) const = default;
};

// How a transfer ended before its answer was whole.
enum class Break {
  Cancelled,  // the caller gave up
  Stalled,    // nothing arrived for the stall time
  TimedOut,   // the one deadline ran out
  Transport,  // connecting failed, or the connection broke
};

// What is known of an attempt that broke.
struct Broken {
  Break how = Break::Transport;
  int attempt = 1;                    // 1 for the first
  std::chrono::milliseconds left{0};  // until the deadline
  bool bodyStarted = false;           // the receiver took some of the body
  bool canReset = false;              // it can forget that part
  bool canResume = false;             // it can go on from where it broke
  Action action = Action::Deliver;    // the decision on the head (Deliver: no head came)
  long status = 0;                    // of the head
  std::string validator;              // of the head
  std::int64_t delivered = 0;         // body bytes taken in this attempt
  std::optional<Resume> before;       // where this attempt went on, if it did
};

struct Recovery {
  std::optional<std::chrono::milliseconds> wait;  // none: the transfer fails
  std::optional<Resume> resume;                   // where the next attempt goes on
  bool operator==(const Recovery&) const = default;
};

// A transfer that broke is tried again unless the caller gave up, the
// deadline ran out, the receiver cannot take its body a second time, or the
// retries are spent (RetryWait, without Retry-After). The next attempt goes
// on where this one broke when the receiver can resume, some body came, and
// either this attempt already continued the file or its 200 answer named the
// file; else it starts over.
Recovery AfterBreak(const Broken& b, const RetryPolicy& policy, double jitter);

}  // namespace zorvent::manifest
