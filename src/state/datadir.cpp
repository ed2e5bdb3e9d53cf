#include "state/datadir.h"

#include <fmt/format.h>

#include "base/path.h"
#include "base/text.h"
#include "ui/formats.h"

namespace zorvent::state {

std::string DataDir(std::string_view os, std::string_view home, const Getenv& getenv) {
  if (os == "darwin") {
    return path::Clean(path::Join({home, "Library", "Application Support", "Zorvent"}));
  }
  if (os == "windows") {
    std::string base = getenv("LOCALAPPDATA");
    if (base.empty()) base = path::Join({home, "AppData", "Local"});
    return path::Clean(path::Join({base, "Zorvent", "Updater"}));
  }
  std::string base = getenv("XDG_DATA_HOME");
  // With home /home/a and XDG_DATA_HOME empty, the result is /home/a/.local/share/zorvent/updater.
  if (base.empty()) base = path::Join({home, ".local", "share"});
  return path::Clean(path::Join({base, "zorvent", "updater"}));
}

namespace {

// Why info, of the thing at p, cannot be trusted; nothing when it can.
std::optional<std::string> distrust(const file::Info& info, std::int64_t user) {
  if (info.type == file::Type::Link) return ui::Say(ui::Detail::IsLink);
  if (info.owner >= 0 && user >= 0 && info.owner != user) {
    return ui::Say(ui::Detail::OtherOwner, {std::to_string(info.owner)});
  }
  if ((info.mode & 022) != 0)
    return ui::Say(ui::Detail::OthersWrite, {fmt::format("{:o}", info.mode & 0777)});
  return std::nullopt;
}

}  // namespace

Result<void> CheckDataDir(const std::string& dataDir, std::int64_t user, file::Ops& ops) {
  if (!path::IsAbs(dataDir)) {
    return ui::Fail(ui::Detail::DataNotAbsolute, {dataDir});
  }
  auto st = ops.Stat(dataDir, file::Links::Follow);
  if (!st.ok()) return st.error().isNotExist() ? Result<void>(Ok()) : Result<void>(st.error());
  if (st->type != file::Type::Directory) {
    return ui::Fail(ui::Detail::DataNotFolder, {dataDir});
  }
  if (auto why = distrust(*st, user)) {
    return ui::Fail(ui::Detail::DataIs, {dataDir, *why});
  }
  const std::vector<std::string> names = ZV_TRY(ops.List(dataDir));
  for (const std::string& name : names) {
    const std::string p = path::Join({dataDir, name});
    const file::Info info = ZV_TRY(ops.Stat(p, file::Links::NoFollow));
    if (auto why = distrust(info, user)) {
      return ui::Fail(ui::Detail::DataItemIs, {name, *why});
    }
  }
  return Ok();
}

}  // namespace zorvent::state
