#include "ui/ui.h"

#include "apply/version.h"

namespace zorvent::ui {

Composed Compose(std::string_view lang, const Summary& s) {
  Composed c;
  int count = 0;
  for (const auto& o : s.Outcomes) {
    if (s.Rollback && !o.Err) {
      c.lines.push_back(T(lang, "lineRestored", {o.Dir, o.From}));
    } else if (o.Err) {
      c.lines.push_back(T(lang, "lineFailed", {o.Dir, o.Err->text()}));
    } else if (o.Action == apply::Action::Update) {
      c.lines.push_back(T(lang, "lineUpdated", {o.Dir, o.From, o.To}));
      ++count;
    } else if (o.Action == apply::Action::UpToDate) {
      c.lines.push_back(T(lang, "lineUpToDate", {o.Dir, o.From}));
    } else if (o.Action == apply::Action::Newer) {
      c.lines.push_back(T(lang, "lineNewer", {o.Dir, o.From}));
    } else {
      c.lines.push_back(T(lang, "lineSkipped", {o.Dir}));
    }
  }
  switch (s.Code) {
    case Code::OK:
      if (s.Rollback) {
        c.final = T(lang, "rolledBack", {std::to_string(s.Restored)});
      } else if (count == 0) {
        c.final = T(lang, "upToDate", {s.Latest});
      } else {
        c.final = T(lang, "updated", {std::to_string(count), s.Latest});
      }
      break;
    case Code::Verify:
      c.final = T(lang, "verifyFailed");
      break;
    case Code::NoFolder:
      if (s.Rollback) {
        c.final = T(lang, "noBackup");
      } else if (!s.PickTried) {
        c.final = T(lang, "notFound");
      }
      break;
    case Code::Failed:
      c.final = T(lang, "writeFailed");
      break;
    case Code::Permission:
      c.final = T(lang, "needsPermission");
      break;
    case Code::Network:
      c.final = T(lang, "network");
      break;
    case Code::Busy:
      c.final = T(lang, "busy");
      break;
    case Code::Usage:
      break;
  }
  return c;
}

std::unique_ptr<UI> New(bool silent, const Lang& lang, std::istream& in, std::ostream& out) {
  if (silent) return std::make_unique<Silent>();
  return std::make_unique<Console>(lang, in, out);
}

}  // namespace zorvent::ui
