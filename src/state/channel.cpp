#include "state/channel.h"

#include "base/path.h"
#include "base/text.h"
#include "ui/formats.h"

namespace zorvent::state {
namespace {

bool letterOrDigit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

}  // namespace

bool ValidChannel(std::string_view name) {
  if (name.empty() || name.size() > 32) return false;
  if (!letterOrDigit(name.front()) || !letterOrDigit(name.back())) return false;
  for (char c : name) {
    if (!letterOrDigit(c) && c != '-') return false;
  }
  return true;
}

Result<std::optional<std::string>> ReadChannel(const std::string& dataDir, file::Ops& ops) {
  const std::string p = path::Join({dataDir, kChannelFile});
  auto kept = ops.ReadFile(p);
  if (!kept.ok()) {
    if (kept.error().isNotExist()) {
      return std::optional<std::string>();
    }
    return kept.error();
  }
  const std::string name(text::TrimSpace(*kept));
  if (!ValidChannel(name) || name == kStableChannel) {
    return ui::Fail(ui::Detail::NotChannelIn, {p, name});
  }
  return std::optional<std::string>(name);
}

Result<void> WriteChannel(const std::string& dataDir, std::string_view name, file::Ops& ops) {
  const std::string p = path::Join({dataDir, kChannelFile});
  if (name == kStableChannel) {
    auto removed = ops.Remove(p);
    if (!removed.ok() && !removed.error().isNotExist()) {
      return removed.error();
    }
    return Ok();
  }
  if (!ValidChannel(name)) return ui::Fail(ui::Detail::NotChannel, {std::string(name)});
  ZV_TRY(ops.MkdirAll(dataDir, 0755));
  const std::string content = std::string(name) + "\n";
  return ops.Replace(
      p, [&content] { return content; }, 0600);
}

}  // namespace zorvent::state
