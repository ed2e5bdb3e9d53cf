// Patches between two versions of a file: a zstd frame of the new content
// compressed with the old content as its prefix (what `zstd --patch-from`
// makes), and its bounded, streamed application.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/squeeze.h"

namespace zorvent::patch {

// The largest file, old or new, a patch is made for or applied to: its
// window (both files) stays within kMaxWindowLog.
inline constexpr std::int64_t kMaxPatched = 33554432;
inline constexpr int kMaxWindowLog = 26;

// The patch that turns prev into next: the same bytes for the same files
// with one zstd. Both are at most kMaxPatched bytes.
std::string Make(std::string_view prev, std::string_view next);

// Applies one whole patch from in to prev, giving out at most bound bytes;
// refuses a frame that asks for a window beyond kMaxWindowLog, a damaged
// or cut frame, and anything after the frame's end.
squeeze::Inflated Apply(const squeeze::Source& in, std::string_view prev, const squeeze::Drain& out,
                        std::int64_t bound);

// Applies a patch held in memory; a refused patch is an error with the
// reason.
Result<std::string> ApplyText(std::string_view patch, std::string_view prev, std::int64_t bound);

}  // namespace zorvent::patch
