#include "apply/journal.h"

#include <fmt/format.h>

#include <algorithm>

#include "apply/copy.h"
#include "apply/version.h"
#include "base/file.h"
#include "base/json.h"
#include "base/path.h"
#include "ui/formats.h"

namespace zorvent::apply {
namespace {

std::string journalDir(const std::string& dataDir) {
  return path::Join({dataDir, "journal"});
}

std::string_view stepName(Step s) {
  return s == Step::Overwrite ? "overwrite" : "restore";
}

Result<Pending> decode(std::string_view content) {
  Pending p;
  std::string step;
  json::Fields f;
  f.text("target", p.Target)
      .text("step", step)
      .text("version", p.Version)
      .boolean("staged", p.Staged);
  ZV_TRY(json::DecodeRecord(content, json::Trailing::Reject, f));
  if (p.Target.empty() || (step != "overwrite" && step != "restore")) {
    return ui::Fail(ui::Detail::RecordBroken);
  }
  p.Step = step == "overwrite" ? Step::Overwrite : Step::Restore;
  return p;
}

std::vector<std::string> records(const std::string& dir, file::Ops& ops) {
  std::vector<std::string> out;
  auto names = ops.List(dir);
  // A folder that can't be listed counts as holding no records.
  if (!names.ok()) return out;
  for (const std::string& name : *names) {
    // The size test skips a file named just ".json" (5 characters); "a.json" (6) passes.
    if (name.size() > 5 && name.ends_with(".json")) out.push_back(path::Join({dir, name}));
  }
  // Sorted, so that recovery runs in the same order whatever order List gives.
  std::sort(out.begin(), out.end());
  return out;
}

// Whether a recovery may act on the folder a record names: one that holds
// the extension (manifest.json with the identity fragment), or an empty or
// missing one.
bool ours(const std::string& target, std::string_view fragment, file::Ops& ops) {
  auto held = ReadVersion(target, fragment, ops);
  if (held.ok()) return held->zorvent;
  auto names = ops.List(target);
  return names.ok() ? names->empty() : names.error().isNotExist();
}

}  // namespace

std::string JournalPath(const std::string& dataDir, const std::string& target) {
  return path::Join({journalDir(dataDir), path::Base(BackupDir(dataDir, target)) + ".json"});
}

Result<void> Begin(const std::string& dataDir, const Pending& p, file::Ops& ops,
                   const std::function<Result<void>()>& alongside) {
  ZV_TRY(ops.MkdirAll(journalDir(dataDir), 0755));
  const std::string record = fmt::format(
      "{{\"target\": {}, \"step\": \"{}\", \"version\": {}{}}}\n", json::QuoteString(p.Target),
      stepName(p.Step), json::QuoteString(p.Version), p.Staged ? ", \"staged\": true" : "");
  return file::WriteDurable(JournalPath(dataDir, p.Target), record, 0644, ops, alongside);
}

bool Finish(const std::string& dataDir, const std::string& target, file::Ops& ops) {
  const std::string record = JournalPath(dataDir, target);
  auto removed = ops.Remove(record);
  (void)ops.Remove(journalDir(dataDir));  // only when empty
  if (removed.ok()) return true;
  // A failed look counts as a record still there.
  auto st = ops.Stat(record, file::Links::NoFollow);
  return !st.ok() && st.error().isNotExist();
}

Result<void> Rollback(const std::string& target, const std::string& dataDir,
                      std::string_view fragment, file::Ops& ops) {
  const std::string backup = BackupDir(dataDir, target);
  auto held = ReadVersion(backup, fragment, ops);
  if (!held.ok() || !held->zorvent) return ErrNoBackup();
  ZV_TRY(Begin(dataDir, {.Target = target, .Step = Step::Restore, .Version = held->version}, ops));
  ZV_TRY(Restore(backup, target, fragment, ops));
  Finish(dataDir, target, ops);
  return Ok();
}

std::vector<Recovered> Recover(const std::string& dataDir, std::string_view fragment,
                               file::Ops& ops) {
  std::vector<Recovered> out;
  const std::vector<std::string> pending = records(journalDir(dataDir), ops);
  // A run whose last removal failed may have left the folder empty.
  if (pending.empty()) (void)ops.Remove(journalDir(dataDir));
  for (const std::string& file : pending) {
    Recovered r;
    auto content = ops.ReadFile(file);
    auto p = content.ok() ? decode(*content) : Result<Pending>(content.error());
    if (!p.ok()) {
      r.Target = file;
      r.Err = p.error().Prefixed(file + ": ");
      out.push_back(std::move(r));
      continue;
    }
    r.Target = p->Target;
    const std::string backup = BackupDir(dataDir, p->Target);
    auto holds = [&](const std::string& copy) {
      auto held = ReadVersion(copy, fragment, ops);
      return held.ok() && held->zorvent && held->version == p->Version;
    };
    // A staged copy that is gone took the backup's place as the update ended.
    const std::string copy = p->Staged && holds(StagingDir(backup)) ? StagingDir(backup) : backup;
    if (!holds(copy)) {
      r.Err = ui::Fail(ui::Detail::BackupNotRecorded, {copy, p->Version});
      out.push_back(std::move(r));
      continue;
    }
    if (!ours(p->Target, fragment, ops)) {
      r.Err = ui::Fail(ui::Detail::NotZorventFolder, {p->Target});
      out.push_back(std::move(r));
      continue;
    }
    if (auto restored = Restore(copy, p->Target, fragment, ops); !restored.ok()) {
      r.Err = restored.error();
    } else {
      r.Version = p->Version;
      Finish(dataDir, p->Target, ops);
      if (copy != backup) (void)ops.RemoveAll(copy);
    }
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace zorvent::apply
