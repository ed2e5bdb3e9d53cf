/*
 * Turns a folder's status record into JSON and back, and holds the ways of changing it. Stamp
 * builds a record from scratch, while NoteAuto and NoteVersion read the present one first and
 * alter a single field. All three write through WriteStatus, which encodes the record before it
 * asks ops.Replace to swap the file. Reading ends in DecodeStatus, where a failure gives an empty
 * record with found false.
 */
#include "state/status.h"

#include <fmt/format.h>

#include "base/file.h"
#include "base/json.h"
#include "base/need.h"
#include "base/path.h"
#include "base/timefmt.h"

namespace zorvent::state {

std::string EncodeStatus(const Status& s) {
  // Doubled braces are fmt's escape for a literal brace. The key names must match those in
  // DecodeStatus.
  return fmt::format(
      "{{\n"
      "  \"schema\": {},\n"
      "  \"autoUpdate\": {},\n"
      "  \"lastCheckAt\": {},\n"
      "  \"lastResult\": {},\n"
      "  \"updaterVersion\": {},\n"
      "  \"extVersion\": {}\n"
      "}}\n",
      s.Schema, s.AutoUpdate ? "true" : "false", json::QuoteString(s.LastCheckAt),
      json::QuoteString(s.LastResult), json::QuoteString(s.UpdaterVersion),
      json::QuoteString(s.ExtVersion));
}

Result<void> WriteStatus(const std::string& dir, const Status& s, file::Ops& ops) {
  const std::string bytes = EncodeStatus(s);
  return ops.Replace(
      path::Join({dir, kStatusFile}), [&bytes] { return bytes; }, 0644);
}

Result<bool> ClearStaleStatusTemp(const std::string& dir, std::int64_t user, file::Ops& ops) {
  const std::string tmp = path::Join({dir, kStatusFile}) + ".tmp";
  auto named = ops.Stat(tmp, file::Links::NoFollow);
  if (!named.ok()) {
    // No leftover is the normal case, not an error.
    if (named.error().isNotExist()) return false;
    return named.error();
  }
  if (named->type != file::Type::Regular) return false;
  // A negative number on either side means there is no owner to compare, so the check is skipped.
  if (named->owner >= 0 && user >= 0 && named->owner != user) return false;
  // A writer holds the lock on the file from its open to its rename.
  file::Handle h = ZV_TRY(ops.Open(
      tmp, {.access = file::Access::Write, .links = file::Links::NoFollow, .plain = true}));
  if (!ZV_TRY(h.TryLockExclusive())) return false;
  const file::Info held = ZV_TRY(h.Stat());
  // The name may have moved on between the first Stat and the lock: a writer that renamed its file
  // in that time leaves tmp missing or naming a newer file. The removal goes ahead only if the
  // name still leads to the locked file.
  auto now = ops.Stat(tmp, file::Links::NoFollow);
  if (!now.ok() || now->identity != held.identity || held.type != file::Type::Regular) {
    return false;
  }
  ZV_TRY(ops.Remove(tmp));
  return true;
}

std::string_view Word(Verdict v) {
  switch (v) {
    case Verdict::Updated:
      return "updated";
    case Verdict::UpToDate:
      return "up-to-date";
    case Verdict::VerifyFailed:
      return "verify-failed";
    case Verdict::NetworkError:
      return "network-error";
    case Verdict::NeedsPermission:
      return "needs-permission";
    case Verdict::WriteFailed:
      return "write-failed";
  }
  // Reached only by a value outside the enum. With no default case, compilers can point out a new
  // verdict that has no word.
  return "";
}

Status Fresh(Auto autoUpdate, std::string_view extVersion, std::string_view updaterVersion) {
  // LastCheckAt and LastResult stay empty until Stamp fills them.
  return Status{.Schema = 1,
                .AutoUpdate = autoUpdate == Auto::On,
                .UpdaterVersion = std::string(NeededText(updaterVersion, "the updater's version")),
                .ExtVersion = std::string(extVersion)};
}

Result<void> Stamp(const std::string& dir, Auto autoUpdate,
                   std::chrono::system_clock::time_point at, Verdict result,
                   std::string_view extVersion, std::string_view updaterVersion, file::Ops& ops) {
  Status s = Fresh(autoUpdate, extVersion, updaterVersion);
  s.LastCheckAt = timefmt::UTCMillis(at);
  s.LastResult = std::string(Word(result));
  return WriteStatus(dir, s, ops);
}

Result<void> NoteAuto(const std::string& dir, Auto autoUpdate, std::string_view extVersion,
                      std::string_view updaterVersion, file::Ops& ops) {
  auto read = ReadStatus(dir, ops);
  // The two version arguments serve only a fresh record; an existing one keeps its own, along with
  // its last check.
  Status s = read.found ? read.status : Fresh(autoUpdate, extVersion, updaterVersion);
  s.AutoUpdate = autoUpdate == Auto::On;
  return WriteStatus(dir, s, ops);
}

Result<void> NoteVersion(const std::string& dir, std::string_view extVersion, file::Ops& ops) {
  auto read = ReadStatus(dir, ops);
  if (!read.found || read.status.ExtVersion == extVersion) return Ok();
  read.status.ExtVersion = std::string(extVersion);
  return WriteStatus(dir, read.status, ops);
}

ReadResult DecodeStatus(std::string_view content) {
  Status s;
  json::Fields fields;
  fields.int64("schema", s.Schema)
      .boolean("autoUpdate", s.AutoUpdate)
      .text("lastCheckAt", s.LastCheckAt)
      .text("lastResult", s.LastResult)
      .text("updaterVersion", s.UpdaterVersion)
      .text("extVersion", s.ExtVersion);
  // Some fields may already be filled when decoding fails, so s is dropped and a default result
  // returned.
  if (!json::DecodeRecord(content, json::Trailing::Reject, fields).ok()) return {};
  return {s, true};
}

ReadResult ReadStatus(const std::string& dir, file::Ops& ops) {
  auto content = ops.ReadFile(path::Join({dir, kStatusFile}));
  if (!content.ok()) return {};
  return DecodeStatus(*content);
}

}  // namespace zorvent::state
