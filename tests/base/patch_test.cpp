#include "base/patch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/squeeze.h"

namespace zorvent::patch {
namespace {

// A file of some size whose lines differ from each other.
std::string script(int lines, const std::string& version) {
  std::string out = "// build " + version + "\n";
  for (int i = 0; i < lines; ++i) {
    out += "function f" + std::to_string(i) + "(x) { return x * " +
           std::to_string(i * 7919 % 1000) + "; }\n";
  }
  return out;
}

// Applies a patch fed in small pieces, as a download comes.
squeeze::Inflated apply(const std::string& p, const std::string& prev, std::int64_t bound,
                        std::string& out) {
  std::size_t at = 0;
  return Apply(
      [&](char* buf, std::size_t size) -> Result<std::size_t> {
        const std::size_t n = std::min<std::size_t>({size, p.size() - at, 11});
        std::copy_n(p.data() + at, n, buf);
        at += n;
        return n;
      },
      prev,
      [&out](std::string_view piece) -> Result<void> {
        out.append(piece);
        return Ok();
      },
      bound);
}

// Patches turn the old file into the new one, are small for small changes,
// the same bytes every time, and need the old file they were made from.
TEST(Patch, RoundTrip) {
  struct Case {
    const char* name;
    std::string prev, next;
    std::size_t most;  // the largest patch expected
  } cases[] = {
      {"a version bump", script(3000, "1.0"), script(3000, "2.0"), 200},
      {"lines changed far apart", script(3000, "1.0"),
       [] {
         std::string s = script(3000, "1.0");
         s.replace(1000, 10, "changed!!!");
         s.replace(s.size() - 5000, 10, "changed!!!");
         return s;
       }(),
       300},
      {"a file that grew", script(100, "1.0"), script(5000, "1.0"), 60000},
      {"from nothing", "", script(50, "1.0"), 4000},
      {"to nothing", script(50, "1.0"), "", 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string p = Make(c.prev, c.next);
    EXPECT_LE(p.size(), c.most);
    EXPECT_EQ(Make(c.prev, c.next), p) << "the same bytes for the same files";
    std::string out;
    const auto r = apply(p, c.prev, std::int64_t(c.next.size()), out);
    EXPECT_FALSE(r.bad) << *r.bad;
    EXPECT_FALSE(r.err);
    EXPECT_EQ(out, c.next);
    auto text = ApplyText(p, c.prev, std::int64_t(c.next.size()));
    ASSERT_TRUE(text.ok()) << text.error().text();
    EXPECT_EQ(*text, c.next);
  }
}

// Whatever is wrong with a patch, applying it is refused, never more than
// the bound is given out, and a different old file never yields the new one.
TEST(Patch, Damage) {
  const std::string prev = script(2000, "1.0"), next = script(2000, "2.0");
  const std::string p = Make(prev, next);
  const auto bound = std::int64_t(next.size());
  std::string flipped = p;
  flipped[flipped.size() / 2] ^= 0x40;
  // A frame of one raw block, "x", whose header asks for a window of 2^log
  // bytes.
  auto frame = [](int log) {
    return std::string("\x28\xb5\x2f\xfd\x00", 5) + char((log - 10) << 3) +
           std::string("\x09\x00\x00x", 4);
  };
  auto small = ApplyText(frame(20), prev, bound);
  ASSERT_TRUE(small.ok()) << small.error().text();
  EXPECT_EQ(*small, "x");
  struct Case {
    const char* name;
    std::string patch, prev;
    std::int64_t bound;
    bool refused;  // else it may decode, never to the new file
  } cases[] = {
      {"cut short", p.substr(0, p.size() - 3), prev, bound, true},
      {"trailing bytes", p + "x", prev, bound, true},
      {"a second frame", p + p, prev, bound, true},
      {"larger than the bound", p, prev, bound - 1, true},
      {"not zstd", "hello, world", prev, bound, true},
      {"empty", "", prev, bound, true},
      {"a window beyond the limit", frame(kMaxWindowLog + 1), prev, bound, true},
      // The frame carries no checksum (the list's digest checks the result).
      {"a flipped bit", flipped, prev, bound, false},
      {"another old file", p, std::string(prev.size(), 'z'), bound, false},
      {"no old file", p, "", bound, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got;
    const auto r = apply(c.patch, c.prev, c.bound, got);
    EXPECT_LE(std::int64_t(got.size()), c.bound);
    EXPECT_FALSE(r.err);
    if (c.refused) {
      EXPECT_TRUE(r.bad.has_value());
    }
    EXPECT_TRUE(r.bad.has_value() || got != next) << "a damaged patch made the file";
  }
}

}  // namespace
}  // namespace zorvent::patch
