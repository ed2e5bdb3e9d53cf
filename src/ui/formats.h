// The system's own detail texts: every error format and log line a run
// composes, keyed, beside the message catalogue, in the one form every
// language shows (Korean; the command line parser's errors and the log
// lines' frame are English and neutral); and the one formatter every table
// of texts fills its places with. A library of its own at the
// bottom of the build (it links only base), so that every layer composes
// its failures from these rows.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zorvent::ui {

// Every detail text, grouped by the part that composes it.
enum class Detail {
  // The command line.
  AutoOnOff,
  StatusAlone,
  UnknownArg,
  BadFlagSyntax,
  HelpAsked,
  UnknownFlag,
  NotBoolean,
  ParseError,
  FlagNeedsValue,
  // The built-in keys.
  BadBuiltInKey,
  // URLs, the client and bounded reads.
  ServerBusy,
  DocumentStatus,
  RetryWhy,
  NotAllowed,
  NotAllowedRedirect,
  Redirects,
  Status,
  FileTooLargeSize,
  FileTooLarge,
  Sha,
  ResponseTooLarge,
  // Signed documents.
  Unreadable,
  SigFormat,
  SigMismatch,
  SigMissing,
  EmptyField,
  Expired,
  SetDiffers,
  // Key sets.
  KeysUnreadable,
  KeysSigMissing,
  KeysDigest,
  KeptSetBad,
  RevokedSig,
  SigsShort,
  KeysNotNewer,
  KeysSkipped,
  RootSigsShort,
  TheHeldSet,
  TheNextSet,
  // The file list and per-file updates.
  ListUnreadable,
  ContentDiffers,
  TheFile,
  ObjectInflate,
  ListSize,
  TheList,
  ListInflate,
  ListOther,
  ListUnsafe,
  ListCase,
  ListTwice,
  ListEntry,
  ListFolder,
  ListNoManifest,
  PerFileLog,
  PerFilePatches,
  DeltaUnreadable,
  PatchInstead,
  ListPatch,
  PatchTooLarge,
  PatchLabel,
  PatchInflate,
  ListWouldNotPay,
  DeltaSize,
  DeltaLabel,
  DeltaInflate,
  DeltaOtherList,
  DigestsNewline,
  PublishedListUnread,
  CheckSize,
  CheckInflate,
  ChangedOverHalf,
  WholeZipInstead,
  // Archives.
  ZipOpen,
  ZipRead,
  ZipUnsafe,
  ZipLink,
  ZipOutside,
  ZipNotFile,
  ZipNoManifest,
  UnpackFailed,
  UnpackedTooLarge,
  NotInZip,
  NotInTarGz,
  // The release's contents.
  NoKey,
  OtherVersion,
  NoVersion,
  NoBuild,
  NotWindows,
  NotLinux,
  OtherArch,
  NotUniversal,
  OneSlice,
  // Backups, restores and the record of work.
  NoBackup,
  BackupOf,
  RestoreFailedToo,
  RecordBroken,
  BackupNotRecorded,
  NotZorventFolder,
  // The data folder, the status files and the channel.
  IsLink,
  OtherOwner,
  OthersWrite,
  DataNotAbsolute,
  DataNotFolder,
  DataIs,
  DataItemIs,
  StatusUnwritten,
  ChannelFileBad,
  NotChannelIn,
  NotChannel,
  // The run and its log lines.
  RunLog,
  FolderLog,
  UpdatedLog,
  FailedLog,
  RefusedLog,
  TaskMigrated,
  TaskMigrateFailed,
  LinkUnresolved,
  RollbackLog,
  ManifestFailedLog,
  HeldLog,
  StoppedLog,
  NoFolderLog,
  Retries,
  UnlockFailed,
  NoAuto,
  AutoLog,
  AutoLogOn,
  AutoLogOff,
  RolloutHeld,
  RecoverFailed,
  Recovered,
  SelfUpdateFailed,
  SelfUpdated,
  ChannelLog,
  ChannelMissing,
  ChannelChose,
  NoScheduler,
  // The installed copy and its update.
  NoTeam,
  Unpack,
  ExeTooLarge,
  BadTeam,
  CodesignFailed,
  NoTeamSigned,
  OtherTeam,
  CodesignMacOnly,
};

// The last detail of the table.
inline constexpr Detail kLastDetail = Detail::CodesignMacOnly;

// A row: the detail's name ("zipUnsafe") and its text. "%w" stands
// for the error kind's word (the error then carries that kind), "%v" for an
// error's text or a plain value, "%q" for a text shown in double quotes with
// backslash escapes, "%s" for a text and "%d" for a decimal number.
struct DetailEntry {
  std::string_view name;
  std::string_view text;
};
const DetailEntry& DetailOf(Detail d);

// The number of rows.
std::size_t DetailCount();

// The one formatter of every table: fills "%s", "%d", "%v" and "%w" with
// the next argument as it is and "%q" with it quoted; any other "%"
// sequence, and a place with no argument left, stays as written.
std::string Fill(std::string_view text, const std::vector<std::string>& args);

// The detail's text with its places filled.
std::string Say(Detail d, const std::vector<std::string>& args = {});

// A failure of kind k with the detail's text, its "%w" the kind's word.
Error Fail(Kind k, Detail d, const std::vector<std::string>& args = {});

// A failure of no kind with the detail's text.
Error Fail(Detail d, const std::vector<std::string>& args = {});

// inner with the detail's text around it, its kinds and cause kept: the
// detail ends in "%w", which stands for inner's text.
Error Around(const Error& inner, Detail d, const std::vector<std::string>& args = {});

}  // namespace zorvent::ui
