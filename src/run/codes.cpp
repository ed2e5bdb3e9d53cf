/*
 * Reduces the per-folder outcomes of an update run to one exit code and one log line, and stamps
 * folders with a verdict when a run fails before its update pass. updateRun calls codeOf first,
 * because logLine prints the exit status of the code it gives.
 */
#include <fmt/format.h>

#include <set>

#include "apply/version.h"
#include "consts/consts.h"
#include "run/run.h"
#include "state/answer.h"
#include "state/log.h"
#include "state/status.h"
#include "ui/formats.h"

namespace zorvent::run::internal {

Code codeOf(const std::vector<apply::Outcome>& outcomes) {
  std::set<Code> codes;
  bool zorvent = false;
  for (const auto& o : outcomes) {
    if (o.Err) codes.insert(state::CodeOf(*o.Err));
    zorvent = zorvent || o.Decision != apply::Action::NotZorvent;
  }
  // This comes before the failures are weighed: if no outcome concerns a Zorvent folder, or there
  // are none, the answer is NoFolder even when errors were collected.
  if (!zorvent) return Code::NoFolder;
  return state::Gravest(codes);
}

std::string logLine(std::string_view mode, Code code, std::string_view latest,
                    const std::vector<apply::Outcome>& outcomes) {
  std::string line =
      ui::Say(ui::Detail::RunLog,
              {std::string(mode), std::to_string(ExitStatus(code)), std::string(latest)});
  for (const auto& o : outcomes) {
    line += ui::Say(ui::Detail::FolderLog, {o.Dir, std::string(apply::String(o.Decision))});
    // An error takes precedence over the decision, so a planned update that failed is not logged
    // as a change of version.
    if (o.Err) {
      line += ui::Say(ui::Detail::FailedLog, {o.Err->text()});
    } else if (o.Decision == apply::Action::Update) {
      line += ui::Say(ui::Detail::UpdatedLog, {o.From, o.To});
    }
  }
  return line;
}

void markZorvent(const std::vector<std::string>& folders, state::Verdict result,
                 state::Auto autoUpdate, std::chrono::system_clock::time_point now,
                 const std::string& dataDir, file::Ops& ops) {
  for (const auto& dir : folders) {
    auto installed = apply::ReadVersion(dir, consts::IdentityFragment(), ops);
    // Folders that cannot be read or lack the identity get no status file.
    if (!installed.ok() || !installed->zorvent) continue;
    state::NoteStatusWrite(
        state::Stamp(dir, autoUpdate, now, result, installed->version, consts::Version(), ops),
        dataDir, now, ops);
  }
}

}  // namespace zorvent::run::internal
