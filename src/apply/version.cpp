#include "apply/version.h"

#include "base/file.h"
#include "base/json.h"
#include "base/need.h"
#include "base/path.h"
#include "base/text.h"

namespace zorvent::apply {

std::string_view String(Action a) {
  switch (a) {
    case Action::Update:
      return "update";
    case Action::UpToDate:
      return "up-to-date";
    case Action::Newer:
      return "newer";
    case Action::NotZorvent:
      return "not-zorvent";
  }
  return "";
}

Installed VersionOf(std::string_view manifest, std::string_view fragment) {
  // A UTF-8 byte order mark is no part of the JSON text, so it is dropped before decoding.
  if (manifest.size() >= 3 && manifest.substr(0, 3) == "\xEF\xBB\xBF") manifest.remove_prefix(3);
  // A plain byte search ahead of any parsing: a fragment spaced differently does not match.
  if (manifest.find(fragment) == std::string_view::npos) return {};
  Installed got{.version = {}, .zorvent = true};
  json::Fields fields;
  fields.text("version", got.version);
  // A faulty document still counts as ours; the version is what was read.
  (void)json::DecodeRecord(manifest, json::Trailing::Reject, fields);
  return got;
}

Result<Installed> ReadVersion(const std::string& dir, std::string_view fragment, file::Ops& ops) {
  fragment = NeededText(fragment, "the identity fragment");
  auto content = ops.ReadFile(path::Join({dir, "manifest.json"}));
  if (!content.ok()) return content.error();
  return VersionOf(*content, fragment);
}

Action Decide(std::string_view installed, bool zorvent, std::string_view latest,
              Reinstall reinstall) {
  // Tested before reinstall, so that even a forced pass gives no Update for a folder that isn't
  // ours.
  if (!zorvent) return Action::NotZorvent;
  if (reinstall == Reinstall::Yes) return Action::Update;
  switch (version::Compare(installed, latest)) {
    case -1:
      return Action::Update;
    case 0:
      return Action::UpToDate;
    default:
      return Action::Newer;
  }
}

}  // namespace zorvent::apply
