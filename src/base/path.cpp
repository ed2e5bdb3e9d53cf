/*
 * Works on paths purely as text. split takes the volume off first, cleanRest reduces what follows
 * it, and Clean and Dir put the volume back in front. Join glues its parts together and leaves the
 * tidying to Clean, while Rel compares two cleaned paths piece by piece.
 */
#include "base/path.h"

#include <algorithm>
#include <vector>

namespace zorvent::path {
namespace {

constexpr char kSep = kSeparator;

// A path's volume and the rest. On Windows a path may start with a drive
// ("C:") or a share ("\\server\share"), and either slash separates; the rest
// comes back with backslashes. Elsewhere the volume is empty.
struct Parts {
  std::string volume;
  std::string rest;
};

Parts split(std::string_view p) {
#ifdef _WIN32
  std::string s(p);
  std::replace(s.begin(), s.end(), '/', '\\');
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  // "C:x" splits into "C:" and "x". Its rest has no leading separator, so IsAbs calls it relative.
  if (s.size() >= 2 && s[1] == ':' && letter(s[0])) return {s.substr(0, 2), s.substr(2)};
  if (s.size() > 2 && s[0] == '\\' && s[1] == '\\' && s[2] != '\\') {
    const std::size_t host = s.find('\\', 2);
    const std::size_t share = host == std::string::npos ? host : s.find('\\', host + 1);
    if (share == std::string::npos) return {s, ""};
    // "\\srv\pub\a" splits into the volume "\\srv\pub" and the rest "\a".
    return {s.substr(0, share), s.substr(share)};
  }
  return {"", s};
#else
  return {"", std::string(p)};
#endif
}

// Declared ahead because Clean uses it before its definition.
std::string cleanRest(std::string_view p);

}  // namespace

bool IsAbs(std::string_view p) {
  const Parts v = split(p);
  if (v.volume.size() > 2) return true;  // a share
#ifdef _WIN32
  if (v.volume.empty()) return false;  // "\\x" is on the current drive, wherever that is
#endif
  return !v.rest.empty() && v.rest[0] == kSep;
}

std::string Clean(std::string_view p) {
  const Parts v = split(p);
  if (v.volume.empty()) return cleanRest(v.rest);
  if (v.rest.empty()) return v.volume + ".";
  return v.volume + cleanRest(v.rest);
}

namespace {

std::string cleanRest(std::string_view p) {
  if (p.empty()) return ".";
  const bool rooted = p[0] == kSep;
  std::vector<std::string_view> out;
  std::size_t dotdots = 0;  // leading ".." pieces that cannot be resolved
  std::size_t i = 0;
  while (i < p.size()) {
    std::size_t j = p.find(kSep, i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view piece = p.substr(i, j - i);
    i = j + 1;
    if (piece.empty() || piece == ".") continue;
    if (piece == "..") {
      // Only a real piece can be cancelled, never a kept "..": "a/../../b" drops "a", keeps the
      // second ".." and gives "../b". In a rooted path a surplus ".." vanishes, so "/../a" gives
      // "/a".
      if (out.size() > dotdots) {
        out.pop_back();
      } else if (!rooted) {
        out.push_back(piece);
        ++dotdots;
      }
      continue;
    }
    out.push_back(piece);
  }
  std::string r = rooted ? std::string(1, kSep) : std::string();
  for (std::size_t k = 0; k < out.size(); ++k) {
    if (k > 0) r += kSep;
    r.append(out[k]);
  }
  return r.empty() ? "." : r;
}

}  // namespace

std::string Join(std::initializer_list<std::string_view> parts) {
  std::string joined;
  bool any = false;
  for (std::string_view part : parts) {
    // Skipping empty parts keeps an empty first part from turning a relative path into a rooted
    // one.
    if (part.empty()) continue;
    if (any) joined += kSep;
    joined.append(part);
    any = true;
  }
  return any ? Clean(joined) : std::string();
}

std::optional<std::string> Rel(std::string_view basepath, std::string_view targpath) {
  const Parts bv = split(basepath), tv = split(targpath);
  if (bv.volume != tv.volume) return std::nullopt;
  std::string base = cleanRest(bv.rest);
  std::string targ = cleanRest(tv.rest);
  if (targ == base) return std::string(".");
  // "." has no pieces to climb out of; as an empty base it makes Rel(".", "a") give "a".
  if (base == ".") base.clear();
  const bool baseSlashed = !base.empty() && base[0] == kSep;
  const bool targSlashed = !targ.empty() && targ[0] == kSep;
  if (baseSlashed != targSlashed) return std::nullopt;
  // Walk the common leading pieces.
  std::size_t bl = base.size(), tl = targ.size();
  std::size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
  // Ends because equal paths have already returned, so some pair of pieces must differ.
  for (;;) {
    while (bi < bl && base[bi] != kSep) ++bi;
    while (ti < tl && targ[ti] != kSep) ++ti;
    if (std::string_view(targ).substr(t0, ti - t0) != std::string_view(base).substr(b0, bi - b0)) {
      break;
    }
    if (bi < bl) ++bi;
    if (ti < tl) ++ti;
    b0 = bi;
    t0 = ti;
  }
  // The name of the folder that ".." left is unknown, so there is no way back down into it.
  if (std::string_view(base).substr(b0, bi - b0) == "..") return std::nullopt;
  if (b0 != bl) {
    // Climb out of the rest of base, then go down into the rest of targ.
    std::size_t seps = 0;
    // From "/a/b/c" to "/a/d" the rest of base is "b/c": one separator means two climbs, and the
    // result is "../../d".
    for (std::size_t k = b0; k < bl; ++k) {
      if (base[k] == kSep) ++seps;
    }
    std::string r = "..";
    for (std::size_t k = 0; k < seps; ++k) {
      r += kSep;
      r += "..";
    }
    // Nothing is left of targ when it is a parent of base: from "a/b" to "a" is just "..".
    if (t0 != tl) {
      r += kSep;
      r.append(targ, t0);
    }
    return r;
  }
  return targ.substr(t0);
}

std::string Base(std::string_view whole) {
  const std::string rest = split(whole).rest;
  std::string_view p = rest;
  if (p.empty()) return ".";
  while (p.size() > 1 && p.back() == kSep) p.remove_suffix(1);
  if (p == std::string_view(&kSep, 1)) return std::string(1, kSep);
  std::size_t k = p.rfind(kSep);
  return std::string(k == std::string_view::npos ? p : p.substr(k + 1));
}

std::string Dir(std::string_view whole) {
  const Parts v = split(whole);
  std::size_t k = v.rest.rfind(kSep);
  if (k == std::string::npos) return v.volume + ".";
  // The separator stays in the prefix so that "/a" gives "/" and not ".".
  return v.volume + cleanRest(std::string_view(v.rest).substr(0, k + 1));
}

}  // namespace zorvent::path
