#include "consts/consts.h"
#include "selfupdate/selfupdate.h"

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

Result<void> codesignCheck(const selfupdate::Exec& exec, const std::string& bundle,
                           const std::string& team) {
  if (!validTeam(team)) return Error::Text("코드서명 팀 ID 가 올바르지 않음: " + team);
  // A valid signature, all nested code included, by a Developer ID or App
  // Store certificate of exactly this team.
  const std::string requirement =
      "=anchor apple generic and certificate leaf[subject.OU] = \"" + team + "\"";
  auto r = exec("/usr/bin/codesign",
                {"--verify", "--deep", "--strict", "--requirement", requirement, bundle});
  if (!r.ok()) return Error::Text("코드서명 확인 실패: " + r.error().text());
  return Ok();
}

Result<void> verifyApp(const std::string& bundle, const std::string& team) {
  if (consts::OS() != "darwin") return Error::Text("코드서명 확인은 맥에서만 한다");
  return codesignCheck(runCmd, bundle, team);
}

}  // namespace internal
}  // namespace zorvent::selfupdate
