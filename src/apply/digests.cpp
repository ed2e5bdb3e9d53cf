/*
 * Turns a folder's digest record into text and back, keeps it on disk, and decides when a recorded
 * digest may stand in for hashing a file. The text is closed by a digest over all lines before it,
 * so decoding refuses a record that is cut short or altered. Reading adds checks on the file
 * itself and on the folder it names, and every failure there gives no record, not an error.
 * BackupEntries and Recorded apply the same age limit, counted back from the record's since, so
 * since must be set before either is called.
 */
#include "apply/digests.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "base/digest.h"
#include "base/path.h"
#include "ui/formats.h"

namespace zorvent::apply {
namespace {

// Decoding requires this exact first line, so changing it makes existing records count as none.
constexpr std::string_view kHeader = "zorvent-digests 1\n";
// A record holds a folder's files, at most a few thousand lines.
constexpr std::size_t kMaxRecord = 16 << 20;

// The tick of system_clock differs between platforms, so times are stored and compared as
// nanosecond counts: a time held in 100 ns ticks is multiplied by 100.
std::int64_t nanos(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

bool oneLine(std::string_view s) {
  return s.find('\n') == std::string_view::npos && s.find('\r') == std::string_view::npos;
}

// Upper-case digits are refused.
bool isHex64(std::string_view s) {
  if (s.size() != 64) return false;
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Takes the next space-ended word off line.
std::string_view word(std::string_view& line) {
  const std::size_t sp = line.find(' ');
  const std::string_view w = line.substr(0, sp);
  // Without a space the whole line is the word and line becomes empty, so a missing field reads as
  // an empty word, which number and isHex64 refuse.
  line.remove_prefix(sp == std::string_view::npos ? line.size() : sp + 1);
  return w;
}

// The whole word must be the number: "12x", an empty word and a value too large for T all fail.
template <typename T>
bool number(std::string_view w, T& out) {
  auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), out);
  return ec == std::errc() && end == w.data() + w.size() && !w.empty();
}

void encodeEntries(std::string& out, char kind, const std::map<std::string, Known>& entries) {
  for (const auto& [place, k] : entries) {
    // An empty place would make DecodeDigests refuse the whole record, and a line break would
    // split the entry; skipping it costs that one file its entry.
    if (!oneLine(place) || place.empty()) continue;
    // The place comes last because it may hold spaces: the decoder takes six words and keeps the
    // rest as the place.
    out += fmt::format("{} {} {} {} {} {} {}\n", kind, k.identity.device, k.identity.node, k.size,
                       k.modified, k.sha256, place);
  }
}

}  // namespace

Known KnownOf(const file::Info& info, std::string digest) {
  return {.identity = info.identity,
          .size = info.size,
          .modified = nanos(info.modified),
          .sha256 = std::move(digest)};
}

std::string DigestsPath(const std::string& dataDir, const std::string& target) {
  return path::Join({dataDir, "digests", digest::Sha256Hex(path::Clean(target)).substr(0, 16)});
}

std::string EncodeDigests(const DigestRecord& r) {
  std::string out(kHeader);
  out += "target " + path::Clean(r.target) + "\n";
  out += fmt::format("since {}\n", r.since);
  encodeEntries(out, 'f', r.files);
  encodeEntries(out, 'b', r.backup);
  // The digest is computed before the append, so it covers everything up to and including the
  // newline before "end".
  out += "end " + digest::Sha256Hex(out) + "\n";
  return out;
}

std::optional<DigestRecord> DecodeDigests(std::string_view bytes) {
  if (!bytes.starts_with(kHeader) || !bytes.ends_with('\n')) return std::nullopt;
  // The search starts before the final newline to find where the last line begins. Bytes that are
  // just the header have no earlier newline and are refused; anything longer leaves the header
  // inside body.
  const std::size_t last = bytes.rfind('\n', bytes.size() - 2);
  if (last == std::string_view::npos) return std::nullopt;
  const std::string_view body = bytes.substr(0, last + 1);
  const std::string_view end = bytes.substr(last + 1, bytes.size() - last - 2);
  if (end != "end " + digest::Sha256Hex(body)) return std::nullopt;
  DigestRecord r;
  std::string_view rest = body.substr(kHeader.size());
  auto line = [&rest]() {
    const std::size_t nl = std::min(rest.find('\n'), rest.size());
    const std::string_view l = rest.substr(0, nl);
    rest.remove_prefix(std::min(nl + 1, rest.size()));
    return l;
  };
  std::string_view l = line();
  if (!l.starts_with("target ")) return std::nullopt;
  r.target = std::string(l.substr(7));
  l = line();
  if (!l.starts_with("since ") || !number(l.substr(6), r.since)) return std::nullopt;
  while (!rest.empty()) {
    l = line();
    const std::string_view kind = word(l);
    Known k;
    if (!number(word(l), k.identity.device) || !number(word(l), k.identity.node) ||
        !number(word(l), k.size) || !number(word(l), k.modified)) {
      return std::nullopt;
    }
    k.sha256 = std::string(word(l));
    if (!isHex64(k.sha256) || l.empty()) return std::nullopt;
    if (kind != "f" && kind != "b") return std::nullopt;
    auto& into = kind == "f" ? r.files : r.backup;
    // The encoder writes from maps, so a place listed twice under one kind refuses the record.
    if (!into.emplace(std::string(l), std::move(k)).second) return std::nullopt;
  }
  return r;
}

std::optional<DigestRecord> ReadDigests(const std::string& dataDir, const std::string& target,
                                        file::Ops& ops) {
  // The data folder may itself be a link, so the owner is taken from the folder it leads to, while
  // the record is opened without following links.
  auto owner = ops.Stat(dataDir, file::Links::Follow);
  if (!owner.ok()) return std::nullopt;
  auto in = ops.Open(DigestsPath(dataDir, target),
                     {.access = file::Access::Read, .links = file::Links::NoFollow, .plain = true});
  if (!in.ok()) return std::nullopt;
  auto st = in->Stat();
  // The checks use the open handle, so they describe the very file that is read. For the mode,
  // 0644 & 022 is 0 and passes, while 0664 & 022 is 020 and fails.
  if (!st.ok() || st->type != file::Type::Regular || st->names > 1 || (st->mode & 022) != 0 ||
      st->owner != owner->owner || st->size > std::int64_t(kMaxRecord)) {
    return std::nullopt;
  }
  // The spare byte reveals growth: for a size of 100 the buffer holds 101, and filling it means
  // the file is longer than Stat said. A file that shrank is cut to what was read and left to the
  // decoder.
  std::string bytes(std::size_t(st->size) + 1, '\0');
  std::size_t got = 0;
  for (;;) {
    auto n = in->Read(bytes.data() + got, bytes.size() - got);
    if (!n.ok()) return std::nullopt;
    if (*n == 0) break;
    got += *n;
    if (got == bytes.size()) return std::nullopt;  // grew while read
  }
  (void)in->Close();
  bytes.resize(got);
  auto r = DecodeDigests(bytes);
  // The file name carries just part of the path's hash, so the target written inside settles whose
  // record it is.
  if (!r || r->target != path::Clean(target)) return std::nullopt;
  return r;
}

Result<void> WriteDigests(const std::string& dataDir, const DigestRecord& r, file::Ops& ops) {
  // A line break in the target would spill into the next line and make the record undecodable, so
  // this fails before touching the disk.
  if (!oneLine(r.target)) return ui::Fail(ui::Detail::DigestsNewline);
  const std::string at = DigestsPath(dataDir, r.target);
  const std::string tmp = at + ".tmp";
  ZV_TRY(ops.MkdirAll(path::Dir(at), 0700));
  ZV_TRY(ops.WriteFile(tmp, EncodeDigests(r), 0600));
  if (auto moved = ops.Rename(tmp, at); !moved.ok()) {
    (void)ops.Remove(tmp);
    return moved;
  }
  return Ok();
}

std::map<std::string, Known> BackupEntries(const DigestRecord& r, const SharedFiles& shared) {
  const std::int64_t margin =
      std::chrono::duration_cast<std::chrono::nanoseconds>(kRacyMargin).count();
  std::map<std::string, Known> out;
  for (const auto& [place, s] : shared) {
    Known k = s.file;
    // An empty digest means the record gave none for this file, so the target's entry must supply
    // it.
    if (k.sha256.empty()) {
      auto mine = r.files.find(place);
      if (mine == r.files.end()) continue;
      const Known& m = mine->second;
      // With since at 10 s and a margin of 2 s, a file changed at 7.9 s counts and one changed at
      // exactly 8 s does not.
      if (m.identity != s.source.identity || m.size != s.source.size ||
          m.modified != s.source.modified || m.modified >= r.since - margin) {
        continue;
      }
      k.sha256 = m.sha256;
    }
    // The entry keeps the backup file's own identity, size and time, which a later look at the
    // backup is matched against, even when the digest came from the target's entry.
    out.emplace(place, std::move(k));
  }
  return out;
}

std::optional<std::string> Recorded(const DigestRecord& r,
                                    const std::map<std::string, Known>& entries,
                                    const std::string& place, const file::Info& info) {
  auto it = entries.find(place);
  // Default identities all compare equal and so cannot tell one file from another; such a file
  // gets no recorded digest.
  if (it == entries.end() || info.type != file::Type::Regular ||
      info.identity == file::Identity{}) {
    return std::nullopt;
  }
  const Known& k = it->second;
  const std::int64_t margin =
      std::chrono::duration_cast<std::chrono::nanoseconds>(kRacyMargin).count();
  if (k.identity != info.identity || k.size != info.size || k.modified != nanos(info.modified) ||
      k.modified >= r.since - margin) {
    return std::nullopt;
  }
  return k.sha256;
}

}  // namespace zorvent::apply
