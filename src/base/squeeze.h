// zlib streams: how a published file is stored when that makes it smaller,
// and how it is read back, bounded.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zorvent::squeeze {

// How hard Deflate works: Best for what is published (the same bytes for the
// same data with one zlib), Fast for what the updater keeps for itself.
enum class Effort { Best, Fast };

// The zlib stream of data.
std::string Deflate(std::string_view data, Effort effort = Effort::Best);

// Where a stream comes from: fills the buffer, giving the bytes it put in (0
// at the end).
using Source = std::function<Result<std::size_t>(char* buf, std::size_t size)>;
// Where the inflated bytes go, piece by piece.
using Drain = std::function<Result<void>(std::string_view)>;

// What inflating did: the bytes given out, or why the stream is refused.
struct Inflated {
  std::int64_t bytes = 0;
  // The stream is damaged, ends early, goes on after its end, or would give
  // more than the bound.
  std::optional<std::string> bad;
  // The source or the drain failed.
  std::optional<Error> err;
};

// Inflates one whole zlib stream from in to out, giving out at most bound
// bytes.
Inflated Inflate(const Source& in, const Drain& out, std::int64_t bound);

// Inflates a whole zlib stream held in memory to at most bound bytes; a
// refused stream is an error with the reason.
Result<std::string> InflateText(std::string_view stream, std::int64_t bound);

}  // namespace zorvent::squeeze
