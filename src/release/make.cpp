/*
 * Turns a maker's files into the two release documents. DescribeArchive measures and unpacks the
 * extension archive and takes the version from its contents; DescribeBuilds measures updater
 * builds and checks the format of each by its platform key. Both test the address before they read
 * the file, and both return plain structs, which EncodeExt and EncodeUpdater write as JSON text in
 * a fixed member order. The parsers of expiry, margin and rollout values, and CheckValidity, work
 * beside that path; those that need the time take it as an argument, so one run can use a single
 * moment throughout.
 */
#include "release/make.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "apply/apply.h"
#include "apply/download.h"
#include "apply/extract.h"
#include "apply/files.h"
#include "base/archive.h"
#include "base/digest.h"
#include "base/file.h"
#include "base/json.h"
#include "base/path.h"
#include "base/squeeze.h"
#include "base/text.h"
#include "base/timefmt.h"
#include "consts/consts.h"
#include "manifest/filelist.h"
#include "selfupdate/selfupdate.h"
#include "ui/formats.h"
#include "ui/toolkit.h"

namespace zorvent::release {
namespace {

// The indent is that of the line the list belongs to: notes go two spaces deeper and the closing
// bracket stands at the indent itself. The opening bracket has none, since it follows the member's
// name on the same line.
std::string notesOf(const std::vector<std::string>& notes, std::string_view indent) {
  if (notes.empty()) return "[]";
  std::string out = "[\n";
  for (std::size_t i = 0; i < notes.size(); ++i) {
    out += fmt::format("{}  {}{}\n", indent, json::QuoteString(notes[i]),
                       i + 1 < notes.size() ? "," : "");
  }
  return out + std::string(indent) + "]";
}

using Digest = FileSum;
Result<Digest> digestOf(const std::string& p, std::int64_t limit) {
  const file::Info st = ZV_TRY(file::Stat(p));
  if (st.type != file::Type::Regular) return Error::Text(p + ": not a regular file");
  // The limit is inclusive and is tested on the size from Stat, so a file over it is refused
  // before any of it is read.
  if (st.size > limit) {
    return ui::Fail(Kind::Verify, ui::Detail::FileTooLargeSize, {std::to_string(st.size)});
  }
  file::Handle f = ZV_TRY(file::Handle::Open(p, {}));
  digest::Sha256 hash;
  Digest d;
  char buf[65536];
  for (;;) {
    const std::size_t n = ZV_TRY(f.Read(buf, sizeof buf));
    if (n == 0) break;
    hash.Update(std::string_view(buf, n));
    // The size returned is counted from the bytes hashed, not taken from Stat, so size and digest
    // describe the same bytes even if the file grows in between.
    d.size += std::int64_t(n);
  }
  d.sha256 = hash.Hex();
  return d;
}

// The largest updater build the toolkit reads: the self-update bounds a
// build by its declared size, so this only keeps a slip of the hand out.
constexpr std::int64_t kMaxBuild = std::int64_t(1) << 30;

// A Windows program: "MZ", and "PE\0\0" where its DOS header says.
Result<void> windowsProgram(const std::string& p) {
  auto h = ZV_TRY(file::Handle::Open(p, {}));
  char head[64] = {};
  char sig[4] = {};
  bool pe =
      ZV_TRY(h.ReadAt(head, sizeof head, 0)) == sizeof head && head[0] == 'M' && head[1] == 'Z';
  if (pe) {
    std::uint32_t at = 0;
    // The offset is little-endian, so the loop goes from the highest byte down: 80 00 00 00 gives
    // 0x80, or 128. Without the cast a byte from 0x80 up could be sign-extended and spoil the
    // higher bits.
    for (int i = 3; i >= 0; --i) at = at << 8 | static_cast<unsigned char>(head[0x3C + i]);
    // The length 4 is given on both sides because the signature ends in two NUL bytes, where a
    // plain string literal would be cut to "PE".
    pe = ZV_TRY(h.ReadAt(sig, sizeof sig, at)) == sizeof sig &&
         std::string_view(sig, 4) == std::string_view("PE\0\0", 4);
  }
  if (!pe) return ui::Fail(Kind::Verify, ui::Detail::NotWindows, {p});
  return Ok();
}

// An ELF executable for the key's processor: 64-bit, little-endian, and
// x86-64 (62) or AArch64 (183) in its header.
Result<void> linuxProgram(const std::string& p, std::string_view arch) {
  auto h = ZV_TRY(file::Handle::Open(p, {}));
  unsigned char head[20] = {};
  const bool read = ZV_TRY(h.ReadAt(reinterpret_cast<char*>(head), sizeof head, 0)) == sizeof head;
  // The bytes at 18 and 19 are little-endian: B7 00 gives 183. For a file shorter than the header
  // they may still be zero, which does no harm, as the test of read comes before machine is used.
  const unsigned machine = unsigned(head[18]) | unsigned(head[19]) << 8;
  const unsigned want = arch == "arm64" ? 183 : 62;
  // The magic is written as two literals because the hex escape would otherwise take in the E that
  // follows it, a hex digit itself.
  if (!read ||
      std::string_view(reinterpret_cast<char*>(head), 4) !=
          "\x7f"
          "ELF" ||
      head[4] != 2 || head[5] != 1) {
    return ui::Fail(Kind::Verify, ui::Detail::NotLinux);
  }
  if (machine != want) {
    return ui::Fail(Kind::Verify, ui::Detail::OtherArch,
                    {std::string(arch), std::to_string(machine)});
  }
  return Ok();
}

// A universal Mach-O executable with both slices macOS runs us on: the fat
// header (big-endian), arm64 (0x0100000C) and x86_64 (0x01000007).
Result<void> universalProgram(std::string_view head) {
  // Reads without a bounds check: the caller must know that at + 4 lies within head. The size test
  // below covers the header, and the loop condition covers each entry.
  auto be32 = [&head](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(head[at + i]);
    return v;
  };
  if (head.size() < 8 || be32(0) != 0xCAFEBABEu) {
    return ui::Fail(Kind::Verify, ui::Detail::NotUniversal);
  }
  const std::uint32_t count = be32(4);
  bool arm = false, intel = false;
  // Entries of 20 bytes follow the 8-byte header, so the first two processor types stand at 8 and
  // 28. The second condition bounds the loop whatever count claims: a head of 4096 bytes holds 204
  // whole entries.
  for (std::uint32_t i = 0; i < count && 8 + 20 * (i + 1) <= head.size(); ++i) {
    const std::uint32_t cpu = be32(8 + 20 * i);
    arm = arm || cpu == 0x0100000Cu;
    intel = intel || cpu == 0x01000007u;
  }
  if (!arm || !intel) return ui::Fail(Kind::Verify, ui::Detail::OneSlice);
  return Ok();
}

// The darwin-universal asset as the self-update takes it: a ZIP holding
// Zorvent Updater.app, whose Contents/MacOS/zorvent-updater is universal.
Result<void> macBundle(const std::string& p) {
  constexpr std::string_view kExe = "Zorvent Updater.app/Contents/MacOS/zorvent-updater";
  auto opened = archive::Reader::Open(p, archive::Format::Zip);
  if (!opened.ok()) return Error::Wrap(Kind::Verify, opened.error());
  archive::Reader reader = std::move(*opened);
  for (;;) {
    auto next = reader.Next();
    if (!next.ok()) return Error::Wrap(Kind::Verify, next.error());
    // The archive ended without the executable, since a match returns from inside the loop.
    if (!*next) return ui::Fail(Kind::Verify, ui::Detail::NotInZip, {"Zorvent Updater.app"});
    const archive::Entry& e = **next;
    // Archivers may store names with a leading "./", so both spellings count; other entries,
    // directories included, are passed over.
    if (e.type != archive::Type::File || (e.name != kExe && e.name != "./" + std::string(kExe))) {
      continue;
    }
    std::string head;
    const archive::Copied c =
        reader.Copy(kMaxBuild, {.open = [] { return Ok(); },
                                .write = [&head](std::string_view chunk) -> Result<void> {
                                  // Only the first 4096 bytes are kept, enough for the header:
                                  // with 3000 held, a chunk of 3000 adds 1096. Later chunks are
                                  // still accepted, so this callback does not cut the copy short.
                                  if (head.size() < 4096)
                                    head.append(chunk.substr(0, 4096 - head.size()));
                                  return Ok();
                                }});
    if (c.refused) return Error::Wrap(Kind::Verify, *c.refused);
    if (c.readError) return Error::Wrap(Kind::Verify, *c.readError);
    return universalProgram(head);
  }
}

}  // namespace

namespace {

// The key set a manifest is signed under, as its last member; nothing for
// the build's own keys.
std::string keysMember(const std::optional<manifest::KeyPointer>& p) {
  // The text begins with its own comma, so it can follow the last member written, and an empty
  // result leaves no comma behind.
  if (!p) return "";
  return fmt::format(",\n  \"keys\": {{\"version\": {}, \"sha256\": {}}}", p->version,
                     json::QuoteString(p->sha256));
}

}  // namespace

std::string EncodeExt(const manifest::ExtRelease& r) {
  // Collects the optional members, each starting with a comma, so that those absent leave the JSON
  // valid. The text goes directly after the notes, the last member that is always written.
  std::string policy;
  if (!r.Expires.empty()) policy += ",\n  \"expires\": " + json::QuoteString(r.Expires);
  if (r.Rollout) {
    policy += fmt::format(",\n  \"rollout\": {{\"percent\": {}, \"start\": {}", r.Rollout->Percent,
                          json::QuoteString(r.Rollout->Start));
    if (r.Rollout->Days > 0) policy += fmt::format(", \"days\": {}", r.Rollout->Days);
    policy += "}";
  }
  if (r.FileList) {
    policy += fmt::format(",\n  \"fileList\": {{\"url\": {}, \"sha256\": {}, \"size\": {}",
                          json::QuoteString(r.FileList->URL), json::QuoteString(r.FileList->Sha256),
                          r.FileList->Size);
    // A list of deltas that is present but empty is written as [], which differs from no list at
    // all.
    if (r.ListDeltas) {
      policy += ", \"deltas\": [";
      for (std::size_t i = 0; i < r.ListDeltas->size(); ++i) {
        const manifest::DeltaRef& d = (*r.ListDeltas)[i];
        policy += fmt::format("{}{{\"from\": \"{}\", ", i == 0 ? "" : ", ", d.From);
        // A delta that was not published gives only its base and the changed bytes; digest and
        // size are left out, not written as empty values.
        if (d.Published()) {
          policy += fmt::format("\"sha256\": \"{}\", \"size\": {}, ", d.Sha256, d.Size);
        }
        policy += fmt::format("\"changed\": {}}}", d.Changed);
      }
      policy += "]";
    }
    policy += "}";
  }
  policy += keysMember(r.Keys);
  return fmt::format(
      "{{\n"
      "  \"version\": {},\n"
      "  \"file\": {},\n"
      "  \"sha256\": {},\n"
      "  \"size\": {},\n"
      "  \"releasedAt\": {},\n"
      "  \"notes\": {}{}\n"
      "}}\n",
      json::QuoteString(r.Version), json::QuoteString(r.File), json::QuoteString(r.Sha256), r.Size,
      json::QuoteString(r.ReleasedAt), notesOf(r.Notes, "  "), policy);
}

Result<std::string> ExpiryOf(std::string_view wanted, std::chrono::system_clock::time_point now) {
  // A full timestamp is returned as it was written, even when it lies in the past; CheckValidity
  // is what compares one with the clock.
  if (timefmt::ParseRFC3339(wanted)) return std::string(wanted);
  if (wanted.size() >= 2) {
    const char unit = wanted.back();
    const auto n = text::ParseInt(wanted.substr(0, wanted.size() - 1));
    if (n && *n > 0 && *n <= 3650 * 24) {
      // "14d" gives 336 hours. An unknown unit gives zero hours, which fails the test below and so
      // ends in the same error as a bad number.
      const std::chrono::hours h = unit == 'd'   ? std::chrono::hours(24 * *n)
                                   : unit == 'h' ? std::chrono::hours(*n)
                                                 : std::chrono::hours(0);
      if (h.count() > 0) return timefmt::UTCMillis(now + h);
    }
  }
  return Error::Text(ui::Tool("notExpiry", {std::string(wanted)}));
}

Result<FileSum> SumOf(const std::string& path, std::int64_t limit) {
  return digestOf(path, limit);
}

Result<std::chrono::seconds> MarginOf(std::string_view wanted) {
  if (wanted.size() >= 2) {
    const char unit = wanted.back();
    const auto n = text::ParseInt(wanted.substr(0, wanted.size() - 1));
    // Unlike in ExpiryOf, zero is accepted: "0h" asks for no margin, while "2d" gives 172800
    // seconds.
    if (n && *n >= 0 && *n <= 3650 * 24 && (unit == 'd' || unit == 'h')) {
      return std::chrono::seconds(*n * (unit == 'd' ? 86400 : 3600));
    }
  }
  return Error::Text(ui::Tool("notMargin", {std::string(wanted)}));
}

Result<void> CheckValidity(std::string_view what, std::string_view expires,
                           std::chrono::system_clock::time_point now, std::chrono::seconds margin) {
  if (expires.empty()) return Ok();
  const auto at = timefmt::ParseRFC3339(expires);
  if (!at) {
    return Error::Wrap(Kind::Verify,
                       ui::Tool("expiryNotTime", {std::string(what), std::string(expires)}));
  }
  // The moment of expiry itself already counts as expired.
  if (*at <= now) {
    return Error::Wrap(Kind::Verify, ui::Tool("expired", {std::string(what), std::string(expires),
                                                          timefmt::UTCMillis(now)}));
  }
  // Exactly the margin is enough: with 48 hours asked for, 47 left is refused and 48 passes. The
  // subtraction comes after the test above, so the time left is positive here.
  if (*at - now < margin) {
    return Error::Wrap(
        Kind::Verify,
        ui::Tool("expiresSoon", {std::string(what), std::string(expires),
                                 std::to_string(margin.count() / 3600), timefmt::UTCMillis(now)}));
  }
  return Ok();
}

Result<manifest::RolloutPlan> RolloutOf(std::string_view wanted,
                                        std::chrono::system_clock::time_point now) {
  manifest::RolloutPlan p;
  p.Start = timefmt::UTCMillis(now);
  const auto comma = wanted.find(',');
  // Without a comma the position is npos, and substr then takes the whole text as the percentage.
  const std::string_view percent = wanted.substr(0, comma);
  auto parse = [](std::string_view t, std::int64_t& out) {
    const auto n = text::ParseInt(t);
    if (n) out = *n;
    return n.has_value();
  };
  // "25,7" gives 25 percent and 7 days; "25" leaves Days as constructed. "25,0" is refused,
  // because days, once given, must lie from 1 to 3650.
  const bool ok = parse(percent, p.Percent) && p.Percent >= 0 && p.Percent <= 100 &&
                  (comma == std::string_view::npos ||
                   (parse(wanted.substr(comma + 1), p.Days) && p.Days > 0 && p.Days <= 3650));
  if (!ok) {
    return Error::Text(ui::Tool("notRollout", {std::string(wanted)}));
  }
  return p;
}

std::string EncodeUpdater(const manifest::UpdaterRelease& r) {
  std::string files;
  std::size_t i = 0;
  for (const auto& [key, a] : r.Files) {
    // The counter goes up before the comparison, so with two files the first sees 1 < 2 and gets a
    // comma, and the second sees 2 < 2 and gets none.
    files += fmt::format(
        "    {}: {{\n"
        "      \"url\": {},\n"
        "      \"sha256\": {},\n"
        "      \"size\": {}\n"
        "    }}{}\n",
        json::QuoteString(key), json::QuoteString(a.URL), json::QuoteString(a.Sha256), a.Size,
        ++i < r.Files.size() ? "," : "");
  }
  return fmt::format(
      "{{\n"
      "  \"version\": {},\n"
      "  \"releasedAt\": {},\n"
      "  \"notes\": {},\n"
      "  \"files\": {{\n"
      "{}"
      "  }}{}\n"
      "}}\n",
      json::QuoteString(r.Version), json::QuoteString(r.ReleasedAt), notesOf(r.Notes, "  "), files,
      (r.Expires.empty() ? std::string() : ",\n  \"expires\": " + json::QuoteString(r.Expires)) +
          keysMember(r.Keys));
}

// Gives the resolved address, but the callers here use only the success or failure and store the
// address as the maker wrote it. The prefix on an error names the option and the hosts.
Result<std::string> AllowedURL(const std::string& named, const std::string& url) {
  auto where = manifest::ResolveURL(consts::BaseURL(), url);
  if (where.ok()) return where;
  return where.error().Prefixed(ui::Tool(
      "hosts", {named, std::string(consts::ApexDomain()), std::string(consts::DownloadHost())}));
}

Result<manifest::ExtRelease> DescribeArchive(const std::string& archive, const std::string& url,
                                             const std::vector<std::string>& notes,
                                             std::chrono::system_clock::time_point now,
                                             const std::string& scratch) {
  // What the maker can change is named before the updater's own words.
  ZV_TRY(AllowedURL("--url " + url, url));
  // Size and digest are those of the packed archive, the bytes that are downloaded, not of the
  // folder unpacked from it next.
  const Digest d = ZV_TRY(digestOf(archive, apply::kDownloadLimit));
  const std::string root = ZV_TRY(apply::Extract(archive, path::Join({scratch, "x"}), file::OS()));
  auto unpacked = apply::UnpackedVersion(root, consts::IdentityFragment(), file::OS());
  if (!unpacked.ok()) {
    return unpacked.error().Prefixed(ui::Tool(
        "identity", {std::string(consts::IdentityFragment()), std::string(consts::ExtensionID())}));
  }
  const std::string version = *unpacked;
  if (version.empty()) {
    return ui::Fail(Kind::Verify, ui::Detail::NoVersion);
  }
  // Expiry, rollout, file list and key pointer are not filled in here; a caller that wants them
  // must set them before EncodeExt.
  manifest::ExtRelease r;
  r.Version = version;
  r.File = url;
  r.Sha256 = d.sha256;
  r.Size = d.size;
  r.ReleasedAt = timefmt::UTCMillis(now);
  r.Notes = notes;
  return r;
}

std::vector<std::string> PlatformKeys() {
  // The set sorts the keys and keeps one of each, so a system whose two processors share one key
  // is listed once.
  std::set<std::string> keys;
  for (const char* os : {"darwin", "windows", "linux"}) {
    for (const char* arch : {"amd64", "arm64"}) keys.insert(manifest::AssetKey(os, arch));
  }
  return {keys.begin(), keys.end()};
}

Result<manifest::UpdaterRelease> DescribeBuilds(const std::string& version,
                                                const std::vector<AssetFile>& assets,
                                                const std::vector<std::string>& notes,
                                                std::chrono::system_clock::time_point now,
                                                const std::string& scratch) {
  if (version.empty()) return Error::Text(ui::Tool("versionEmpty"));
  if (assets.empty()) return Error::Text(ui::Tool("noAsset"));
  const std::vector<std::string> known = PlatformKeys();
  manifest::UpdaterRelease r;
  r.Version = version;
  r.ReleasedAt = timefmt::UTCMillis(now);
  r.Notes = notes;
  for (const AssetFile& a : assets) {
    if (std::find(known.begin(), known.end(), a.key) == known.end()) {
      return Error::Text(
          ui::Tool("unknownPlatform", {a.key, fmt::format("{}", fmt::join(known, ", "))}));
    }
    // Tested before the assignment at the end of the loop, which would otherwise let a second file
    // for the platform replace the first.
    if (r.Files.count(a.key) != 0) {
      return Error::Text(ui::Tool("platformTwice", {a.key}));
    }
    ZV_TRY(AllowedURL("--asset " + a.key + " " + a.url, a.url));
    const Digest d = ZV_TRY(digestOf(a.path, kMaxBuild));
    const std::int64_t size = d.size;
    if (a.key.starts_with("linux-")) {
      // The key is part of the name, so the executables of two Linux builds do not overwrite each
      // other in scratch.
      const std::string exe = path::Join({scratch, a.key + "-zorvent-updater"});
      auto taken = selfupdate::ExtractExe(
          a.path, exe, selfupdate::UnpackedLimit(selfupdate::SizeLimit(size)), file::OS());
      if (!taken.ok()) return taken.error().Prefixed(a.key + ": ");
      // The first six characters are "linux-", so "linux-arm64" passes "arm64" on as the processor
      // to expect.
      if (auto elf = linuxProgram(exe, a.key.substr(6)); !elf.ok()) {
        return elf.error().Prefixed(a.key + ": ");
      }
    } else if (a.key.starts_with("windows-")) {
      if (auto exe = windowsProgram(a.path); !exe.ok()) return exe.error().Prefixed(a.key + ": ");
    } else if (a.key.starts_with("darwin-")) {
      if (auto app = macBundle(a.path); !app.ok()) return app.error().Prefixed(a.key + ": ");
    }
    // Reached only after the platform's check passed. The size and digest are those of the asset
    // as given, even where an executable was taken out of it.
    r.Files[a.key] = manifest::Asset{.URL = a.url, .Sha256 = d.sha256, .Size = size};
  }
  return r;
}

}  // namespace zorvent::release
