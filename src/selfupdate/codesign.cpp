#include <optional>

#include "base/platform/process.h"
#include "base/text.h"
#include "consts/consts.h"
#include "selfupdate/selfupdate.h"
#include "ui/formats.h"

namespace zorvent::selfupdate {
namespace {

// Apple team identifiers are ten upper-case letters and digits; anything else
// must never reach the requirement text.
bool validTeam(std::string_view team) {
  if (team.size() != 10) return false;
  for (char c : team) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

}  // namespace

namespace internal {

Result<void> codesignCheck(const Tool& tool, const std::string& bundle, const std::string& team) {
  if (!validTeam(team)) return ui::Fail(ui::Detail::BadTeam, {team});
  const std::string codesign = "/usr/bin/codesign";
  auto failure = [](const process::Output& out) {
    return ui::Fail(ui::Detail::CodesignFailed,
                    {out.err->text(), std::string(text::TrimSpace(out.combined))});
  };
  // A valid signature, all nested code included, by a Developer ID or App
  // Store certificate of exactly this team.
  const std::string requirement =
      "=anchor apple generic and certificate leaf[subject.OU] = \"" + team + "\"";
  process::Output verified =
      tool(codesign, {"--verify", "--deep", "--strict", "--requirement", requirement, bundle});
  if (verified.err) return failure(verified);
  // And the signature says so itself: its team identifier is ours (an ad hoc
  // signature has none).
  process::Output shown = tool(codesign, {"-d", "--verbose=2", bundle});
  if (shown.err) return failure(shown);
  std::optional<std::string> signedBy;
  for (std::string_view line : text::Split(shown.combined, '\n')) {
    line = text::TrimSpace(line);
    if (line.rfind("TeamIdentifier=", 0) == 0) signedBy = std::string(line.substr(15));
  }
  if (!signedBy || *signedBy == "not set") return ui::Fail(ui::Detail::NoTeamSigned);
  if (*signedBy != team) {
    return ui::Fail(ui::Detail::OtherTeam, {*signedBy, team});
  }
  return Ok();
}

Result<void> verifyApp(const std::string& bundle, const std::string& team) {
  if (consts::OS() != "darwin") return ui::Fail(ui::Detail::CodesignMacOnly);
  return codesignCheck(
      [](const std::string& program, const std::vector<std::string>& args) {
        return process::Run(program, args);
      },
      bundle, team);
}

}  // namespace internal
}  // namespace zorvent::selfupdate
