#include "base/path.h"

#include <vector>

namespace zorvent::path {
namespace {

constexpr char kSep = kSeparator;

}  // namespace

bool IsAbs(std::string_view p) {
  return !p.empty() && p[0] == kSep;
}

std::string Clean(std::string_view p) {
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

std::string Join(std::initializer_list<std::string_view> parts) {
  std::string joined;
  bool any = false;
  for (std::string_view part : parts) {
    if (part.empty()) continue;
    if (any) joined += kSep;
    joined.append(part);
    any = true;
  }
  return any ? Clean(joined) : std::string();
}

std::optional<std::string> Rel(std::string_view basepath, std::string_view targpath) {
  std::string base = Clean(basepath);
  std::string targ = Clean(targpath);
  if (targ == base) return std::string(".");
  if (base == ".") base.clear();
  const bool baseSlashed = !base.empty() && base[0] == kSep;
  const bool targSlashed = !targ.empty() && targ[0] == kSep;
  if (baseSlashed != targSlashed) return std::nullopt;
  // Walk the common leading pieces.
  std::size_t bl = base.size(), tl = targ.size();
  std::size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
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
  if (std::string_view(base).substr(b0, bi - b0) == "..") return std::nullopt;
  if (b0 != bl) {
    // Climb out of the rest of base, then go down into the rest of targ.
    std::size_t seps = 0;
    for (std::size_t k = b0; k < bl; ++k) {
      if (base[k] == kSep) ++seps;
    }
    std::string r = "..";
    for (std::size_t k = 0; k < seps; ++k) {
      r += kSep;
      r += "..";
    }
    if (t0 != tl) {
      r += kSep;
      r.append(targ, t0);
    }
    return r;
  }
  return targ.substr(t0);
}

std::string Base(std::string_view p) {
  if (p.empty()) return ".";
  while (p.size() > 1 && p.back() == kSep) p.remove_suffix(1);
  if (p == std::string_view(&kSep, 1)) return std::string(1, kSep);
  std::size_t k = p.rfind(kSep);
  return std::string(k == std::string_view::npos ? p : p.substr(k + 1));
}

std::string Dir(std::string_view p) {
  std::size_t k = p.rfind(kSep);
  if (k == std::string_view::npos) return ".";
  return Clean(p.substr(0, k + 1));
}

}  // namespace zorvent::path
