// Every text shown to a person, in Korean and English side by side.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zorvent::ui {

// The language of every text shown: English unless Korean is asked for.
enum class Lang { En, Ko };

// Every message of the catalogue.
enum class Msg {
  Title,
  Checking,
  Updated,
  UpToDate,
  NotFound,
  VerifyFailed,
  WriteFailed,
  NeedsPermission,
  Network,
  Busy,
  RolledBack,
  NoBackup,
  LineUpdated,
  LineUpToDate,
  LineNewer,
  LineSkipped,
  LineFailed,
  LineRestored,
  AskAutoOn,
  AskAutoOff,
  AutoOn,
  AutoOff,
  AutoFailed,
  ButtonAutoOn,
  ButtonAutoOff,
  ButtonClose,
  PressEnter,
  PickPrompt,
  PickLine,
  StatusFolder,
  StatusChecked,
  StatusNeverChecked,
  StatusBackup,
  StatusNoBackup,
  StatusOn,
  StatusOff,
  StatusAuto,
  StatusInstalled,
  StatusNotInstalled,
  StatusLog,
  StatusNoLog,
  Downloading,
  WriteUnfinished,
  DataFolderFailed,
  ChannelSet,
  ChannelStable,
  ChannelFailed,
  BadChannel,
  ChannelWith,
  Usage,
  StatusChannel,
  WhyClock,
  WhyNoSignature,
  LineUnresolved,
};

// The last message of the catalogue.
inline constexpr Msg kLastMsg = Msg::LineUnresolved;

// The text of a message in the language, with "%d" and "%s" filled in order
// from args; without args the text is returned unformatted.
std::string T(Lang lang, Msg key, const std::vector<std::string>& args = {});

// The message's name in the catalogue ("upToDate"), and both of its texts.
struct Entry {
  std::string_view name;
  std::string ko, en;
};
const Entry& EntryOf(Msg key);

// The number of catalogue entries.
std::size_t CatalogueSize();

// The answers that mean yes, in lower case: y, yes and their Korean forms.
const std::vector<std::string_view>& YesWords();

}  // namespace zorvent::ui
