// Runs on a named release channel: the kept choice, and the newer of the
// channel's release and the default one.
#include <fmt/format.h>

#include "apply/version.h"
#include "run/run.h"

#include "state/channel.h"
#include "state/log.h"
#include "ui/formats.h"

namespace zorvent::run::internal {

// An empty result means either that no channel is kept or that the record could not be read. The
// second case is logged and the run goes on with the default release.
std::optional<std::string> runChannel(const Deps& d, const std::string& dataDir) {
  auto kept = state::ReadChannel(dataDir, *d.Files);
  if (kept.ok()) return *kept;
  state::Note(dataDir, ui::Say(ui::Detail::ChannelFileBad, {kept.error().text()}), d.Now(),
              *d.Files);
  return std::nullopt;
}

// The comparison is strict, so a tie stays with the default release: 1.5 against 1.4 picks the
// channel, 1.5 against 1.5 does not.
bool channelWins(const manifest::ExtRelease& stable, const manifest::ExtRelease& channel) {
  return apply::CompareVersions(channel.Version, stable.Version) > 0;
}

Result<manifest::ExtRelease> onChannel(const Context& ctx, const Deps& d,
                                       const std::string& channel,
                                       const manifest::ExtRelease& stable,
                                       const std::string& dataDir) {
  const std::string name = ui::Say(ui::Detail::ChannelLog, {channel});
  auto loaded = manifest::LoadExtChannel(ctx, *d.HTTP, channel, trustOf(d, dataDir));
  if (loaded.ok()) {
    // An expired channel manifest ends in an error, not in a fall back to stable, and updateRun
    // then fails the run.
    if (auto fresh =
            manifest::CheckExpiry("channels/" + channel + "/latest.json", loaded->Expires, d.Now());
        !fresh.ok()) {
      // Just a channel that is truly absent falls back to stable. An error that also counts as a
      // network failure says nothing about whether the channel exists, so it is returned below.
      return fresh.error().Prefixed(name + ": ");
    }
  } else if (loaded.error().isNotExist() && !loaded.error().is(Kind::Network)) {
    state::Note(
        dataDir,
        ui::Say(ui::Detail::ChannelMissing, {name, manifest::ChannelPath(channel), stable.Version}),
        d.Now(), *d.Files);
    return stable;
  } else {
    return loaded.error().Prefixed(name + ": ");
  }
  const bool wins = channelWins(stable, *loaded);
  state::Note(dataDir,
              ui::Say(ui::Detail::ChannelChose, {name, loaded->Version, stable.Version,
                                                 wins ? loaded->Version : stable.Version}),
              d.Now(), *d.Files);
  if (wins) return *loaded;
  return stable;
}

}  // namespace zorvent::run::internal
