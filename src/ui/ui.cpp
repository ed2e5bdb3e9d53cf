/*
 * Turns the results of a run into display text and picks the front end that shows it. Compose maps
 * a Summary to one line per folder plus a closing message, which Windowed::Done, for one, puts
 * into its dialog. ComposeStatus does the same for a StatusReport. Both only read their argument
 * and take all wording but the log entries from T in the given language.
 */
#include "ui/ui.h"

#include <algorithm>

namespace zorvent::ui {

Composed Compose(Lang lang, const Summary& s) {
  Composed c;
  int count = 0;
  for (const auto& o : s.Outcomes) {
    // The order of these tests matters: Refused comes first so that a rollback never lists such a
    // folder as restored or failed, and an error outranks the rest of Fate.
    if (o.What == Fate::Refused) {
      c.lines.push_back(T(lang, Msg::LineUnresolved, {o.Dir, o.Err ? o.Err->text() : ""}));
    } else if (s.Rollback && !o.Err) {
      c.lines.push_back(T(lang, Msg::LineRestored, {o.Dir, o.From}));
    } else if (o.Err) {
      c.lines.push_back(T(lang, Msg::LineFailed, {o.Dir, o.Err->text()}));
    } else if (o.What == Fate::Updated) {
      c.lines.push_back(T(lang, Msg::LineUpdated, {o.Dir, o.From, o.To}));
      // Counts only error-free updates outside a rollback: two updated folders, one failed and one
      // up to date give 2.
      ++count;
    } else if (o.What == Fate::UpToDate) {
      c.lines.push_back(T(lang, Msg::LineUpToDate, {o.Dir, o.From}));
    } else if (o.What == Fate::Newer) {
      c.lines.push_back(T(lang, Msg::LineNewer, {o.Dir, o.From}));
    } else {
      c.lines.push_back(T(lang, Msg::LineSkipped, {o.Dir}));
    }
  }
  if (s.Cause == Summary::Why::Clock) c.lines.push_back(T(lang, Msg::WhyClock, {s.CauseValue}));
  if (s.Cause == Summary::Why::NoSignature) {
    c.lines.push_back(T(lang, Msg::WhyNoSignature, {s.CauseValue}));
  }
  // The closing message stays empty for Usage, and for NoFolder once the folder was asked for;
  // Windowed::Done fills in its own heading in the latter case.
  switch (s.Code) {
    case Code::OK:
      if (s.Rollback) {
        c.final = T(lang, Msg::RolledBack, {std::to_string(s.Restored)});
      } else if (count == 0) {
        c.final = T(lang, Msg::UpToDate, {s.Latest});
      } else {
        c.final = T(lang, Msg::Updated, {std::to_string(count), s.Latest});
      }
      break;
    case Code::Verify:
      c.final = T(lang, Msg::VerifyFailed);
      break;
    case Code::NoFolder:
      if (s.Rollback) {
        c.final = T(lang, Msg::NoBackup);
      } else if (!s.PickTried) {
        c.final = T(lang, Msg::NotFound);
      }
      break;
    case Code::Failed: {
      if (s.DataFolder) {
        c.final = T(lang, Msg::DataFolderFailed, {*s.DataFolder});
        break;
      }
      // Put back as it was, unless some folder could not be.
      const bool unfinished = std::any_of(s.Outcomes.begin(), s.Outcomes.end(), [](const auto& o) {
        // One unrestored folder is enough to change the message for the whole run.
        return o.Err && o.Err->is(Kind::Unrestored);
      });
      c.final = T(lang, unfinished ? Msg::WriteUnfinished : Msg::WriteFailed);
      break;
    }
    case Code::Permission:
      c.final = T(lang, Msg::NeedsPermission);
      break;
    case Code::Network:
      c.final = T(lang, Msg::Network);
      break;
    case Code::Busy:
      c.final = T(lang, Msg::Busy);
      break;
    case Code::Usage:
      break;
  }
  return c;
}

std::vector<std::string> ComposeStatus(Lang lang, const StatusReport& r) {
  std::vector<std::string> lines;
  const auto onOff = [&](bool on) { return T(lang, on ? Msg::StatusOn : Msg::StatusOff); };
  for (const auto& f : r.Folders) {
    lines.push_back(T(lang, Msg::StatusFolder, {f.Dir, f.Version}));
    lines.push_back(
        f.Checked ? T(lang, Msg::StatusChecked, {f.LastCheckAt, f.LastResult, onOff(f.AutoUpdate)})
                  : T(lang, Msg::StatusNeverChecked));
    lines.push_back(f.BackupVersion.empty() ? T(lang, Msg::StatusNoBackup)
                                            : T(lang, Msg::StatusBackup, {f.BackupVersion}));
  }
  // Tests for presence, not for the value: a stored false still prints a line, saying off.
  if (r.AutoRegistered) lines.push_back(T(lang, Msg::StatusAuto, {onOff(*r.AutoRegistered)}));
  lines.push_back(r.InstalledVersion.empty() ? T(lang, Msg::StatusNotInstalled)
                                             : T(lang, Msg::StatusInstalled, {r.InstalledVersion}));
  if (!r.Channel.empty()) lines.push_back(T(lang, Msg::StatusChannel, {r.Channel}));
  lines.push_back(T(lang, r.Log.empty() ? Msg::StatusNoLog : Msg::StatusLog));
  for (const auto& e : r.Log) lines.push_back("  " + e);
  return lines;
}

std::unique_ptr<UI> New(bool silent, Lang lang, std::istream& in, std::ostream& out) {
  if (silent) return std::make_unique<Silent>();
  // Console holds the streams by reference, so in and out must outlive the returned object.
  return std::make_unique<Console>(lang, in, out);
}

}  // namespace zorvent::ui
