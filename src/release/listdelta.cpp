#include "release/listdelta.h"

#include <map>
#include <optional>
#include <set>

#include "base/digest.h"
#include "base/file.h"
#include "base/path.h"
#include "base/squeeze.h"
#include "ui/formats.h"

namespace zorvent::release {
namespace {

using manifest::FileList;
using manifest::ListEntry;

// A list kept in dir as list-<sha>: its text, when its bytes have that digest.
std::optional<std::string> listText(const std::string& dir, const std::string& sha) {
  auto stored = file::Read(path::Join({dir, "list-" + sha}));
  if (!stored.ok() || digest::Sha256Hex(*stored) != sha) return std::nullopt;
  auto text = squeeze::InflateText(*stored, manifest::kMaxFileListText);
  if (!text.ok()) return std::nullopt;
  return *text;
}

}  // namespace

std::int64_t ChangedBytes(const FileList& base, const FileList& next) {
  std::set<std::string> had, counted;
  for (const ListEntry& e : base.Entries) had.insert(e.Sha256);
  std::int64_t sum = 0;
  for (const ListEntry& e : next.Entries) {
    if (e.Kind != ListEntry::Type::File || had.count(e.Sha256) != 0) continue;
    if (counted.insert(e.Sha256).second) sum += e.Stored;
  }
  return sum;
}

std::optional<manifest::ListDelta> MakeListDelta(const FileList& base, const FileList& next,
                                                 std::size_t maxEdits) {
  // The shortest edit script between the two entry sequences (Myers): v[k]
  // is the furthest base index reached on diagonal k = x - y; each round's
  // v is kept to walk back the path.
  const auto& a = base.Entries;
  const auto& b = next.Entries;
  const long n = long(a.size()), m = long(b.size());
  const long most = std::min<long>(n + m, long(maxEdits));
  const long off = most + 1;
  std::vector<long> v(std::size_t(2 * off + 1), 0);
  std::vector<std::vector<long>> trace;
  long found = -1;
  for (long d = 0; d <= most && found < 0; ++d) {
    for (long k = -d; k <= d; k += 2) {
      long x = (k == -d || (k != d && v[std::size_t(off + k - 1)] < v[std::size_t(off + k + 1)]))
                   ? v[std::size_t(off + k + 1)]
                   : v[std::size_t(off + k - 1)] + 1;
      long y = x - k;
      while (x < n && y < m && a[std::size_t(x)] == b[std::size_t(y)]) ++x, ++y;
      v[std::size_t(off + k)] = x;
      if (x >= n && y >= m) {
        found = d;
        break;
      }
    }
    trace.push_back(v);
  }
  if (found < 0) return std::nullopt;
  // Walk back: each round ends with a run of equal entries (a diagonal)
  // after one step, an entry of base dropped (x moves) or one of next put
  // in (y moves).
  struct Step {
    bool drop;
    long at;  // the place in base
    long y;   // the entry of next put in
  };
  std::vector<Step> steps;
  long x = n, y = m;
  for (long d = found; d > 0; --d) {
    const std::vector<long>& pv = trace[std::size_t(d - 1)];
    const long k = x - y;
    const bool down =
        k == -d || (k != d && pv[std::size_t(off + k - 1)] < pv[std::size_t(off + k + 1)]);
    const long pk = down ? k + 1 : k - 1;
    const long px = pv[std::size_t(off + pk)], py = px - pk;
    steps.push_back(down ? Step{false, px, py} : Step{true, px, 0});
    x = px;
    y = py;
  }
  manifest::ListDelta delta;
  for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
    const long at = it->at;
    if (delta.Edits.empty() || delta.Edits.back().At + delta.Edits.back().Drop != at) {
      delta.Edits.push_back({.At = at});
    }
    if (it->drop) {
      ++delta.Edits.back().Drop;
    } else {
      delta.Edits.back().Files.push_back(b[std::size_t(it->y)]);
    }
  }
  delta.Base = manifest::TextDigest(manifest::EncodeFileList(base));
  delta.Text = manifest::TextDigest(manifest::EncodeFileList(next));
  return delta;
}

std::vector<std::string> EarlierLists(const std::string& previous, const std::string& dir) {
  manifest::ExtRelease prev;
  if (previous.empty() || !manifest::Decode(previous, prev).ok() || !prev.FileList) return {};
  std::vector<std::string> out{prev.FileList->Sha256};
  if (!prev.ListDeltas || prev.ListDeltas->empty()) return out;
  // The lists the previous release's deltas were made against, by the
  // digest of their text.
  std::map<std::string, std::string> byText;
  auto names = file::List(dir);
  if (!names.ok()) return out;
  for (const std::string& name : *names) {
    if (!name.starts_with("list-")) continue;
    const std::string sha = name.substr(5);
    if (auto text = listText(dir, sha)) {
      byText.emplace(manifest::TextDigest(*text).substr(0, manifest::kDeltaFrom), sha);
    }
  }
  for (const manifest::DeltaRef& d : *prev.ListDeltas) {
    if (out.size() >= kListDeltas) break;
    auto it = byText.find(d.From);
    if (it == byText.end()) continue;
    bool had = false;
    for (const std::string& s : out) had = had || s == it->second;
    if (!had) out.push_back(it->second);
  }
  return out;
}

Result<std::vector<manifest::DeltaRef>> PublishDeltas(const std::string& dir,
                                                      const std::string& listSha,
                                                      const std::vector<std::string>& earlier) {
  std::vector<manifest::DeltaRef> out;
  const std::optional<std::string> text = listText(dir, listSha);
  if (!text) return ui::Fail(ui::Detail::PublishedListUnread, {listSha});
  const FileList next = ZV_TRY(manifest::DecodeFileList(*text));
  const auto whole = std::int64_t(ZV_TRY(file::Read(path::Join({dir, "list-" + listSha}))).size());
  for (const std::string& sha : earlier) {
    if (sha == listSha || out.size() >= kListDeltas) continue;
    const std::optional<std::string> baseText = listText(dir, sha);
    if (!baseText) continue;
    auto base = manifest::DecodeFileList(*baseText);
    if (!base.ok()) continue;
    // The figures always; the delta when it is smaller than the list.
    manifest::DeltaRef ref{.From = manifest::TextDigest(*baseText).substr(0, manifest::kDeltaFrom),
                           .Changed = ChangedBytes(*base, next)};
    if (auto delta = MakeListDelta(*base, next)) {
      const std::string stored = squeeze::Deflate(manifest::EncodeListDelta(*delta));
      if (std::int64_t(stored.size()) < whole) {
        ref.Sha256 = digest::Sha256Hex(stored);
        ref.Size = std::int64_t(stored.size());
        ZV_TRY(file::ReplaceAtomic(path::Join({dir, "delta-" + ref.Sha256}),
                                   [&stored] { return stored; }));
      }
    }
    out.push_back(std::move(ref));
  }
  return out;
}

}  // namespace zorvent::release
