// Bounded GETs: the one road by which a response body reaches memory or disk.
// The URL is checked against the host rule first, only a 200 answer is taken,
// and never more than limit + 1 bytes are read.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/file.h"
#include "manifest/client.h"

namespace zorvent::manifest {

// The largest download: the extension archive, and an updater build whose
// manifest gives no size.
inline constexpr std::int64_t kMaxArchive = 52428800;

// Whether a URL may be fetched.
using Policy = std::function<bool(const std::string&)>;

// Told the bytes a download holds so far and its declared length, if any.
using Progress = std::function<void(std::int64_t got, std::optional<std::int64_t> total)>;

// The allowed-host rule: the default policy.
bool Allowed(const std::string& url);

// What one bounded GET sends and accepts.
struct Bounded {
  std::vector<std::string> headers;
  std::int64_t limit = 0;
  // The error for a final status other than 200.
  std::function<Error(long status)> badStatus;
  // Allowed when empty.
  Policy allow;
};

// Where the body goes: open sees the 200 answer's head before any body and
// may refuse it; write takes the body piece by piece.
// reset, when set, lets a broken transfer start over: it forgets what write
// took. resume, when set as well, lets it go on where it broke instead: it is
// told how many bytes it keeps, and write continues after them. The limit
// counts the whole body either way.
struct Sink {
  std::function<Result<void>(const Head&)> open;
  std::function<Result<void>(std::string_view)> write;
  std::function<void()> reset;
  std::function<Result<void>(std::int64_t kept)> resume;
};

// GETs url into the sink. A URL the policy refuses is the verify failure
// ui::Detail::NotAllowed with the URL, and is never asked. Gives the number of body bytes taken:
// limit + 1 means the body is larger than the limit (the caller names that failure).
Result<std::int64_t> BoundedGet(const Context& ctx, Client& client, const std::string& url,
                                const Bounded& request, const Sink& sink);

// Fetches url into dest, refusing anything but a 200 answer of at most limit
// bytes whose SHA-256 equals expected (letter case and surrounding white
// space aside). After a failure from the file's creation on, dest is gone.
// A transfer that breaks goes on from where it broke when the server allows;
// the digest is then taken over the kept bytes as they are on disk and the
// rest as it arrives. dest is made, written and removed through files. A
// refused answer names what was fetched and the status (ui::Detail::Status).
Result<void> Download(const Context& ctx, Client& client, const std::string& url,
                      const std::string& expected, const std::string& dest, std::int64_t limit,
                      const Policy& allow, const Progress& progress, file::Ops& files,
                      std::string_view what = "zip");

// Connects client to url's host ahead of a Download of url (Client::Connect,
// with the headers a Download sends), when allow (else the host rule) lets
// url be fetched at all.
void Connect(const Context& ctx, Client& client, const std::string& url, const Policy& allow);

}  // namespace zorvent::manifest
