// Work spread over a few threads: for flushes that wait on the disk together,
// and for files hashed side by side.
#pragma once

#include <cstddef>
#include <functional>

namespace zorvent::lanes {

// Runs fn(0) ... fn(count - 1), each once, on up to `lanes` threads (the
// caller's among them), and returns when all have ended. With one lane (or
// none), in order on the caller's thread. fn must not throw.
void ForEach(std::size_t count, std::size_t lanes, const std::function<void(std::size_t)>& fn);

}  // namespace zorvent::lanes
