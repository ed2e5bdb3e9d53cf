/*
 * Turns a detail key and its values into a finished text or an Error. The enum's number picks a
 * row of a constant table, and one left-to-right pass puts the values into the row's places by
 * position. Say returns the filled text, one Fail wraps it in an Error without a kind, the other
 * puts the kind's word in front of the values and marks the Error with the kind, and Around sets
 * the text before an error that already exists. The table is fixed at compile time, so the calls
 * need no order.
 */
#include "ui/formats.h"

#include <array>

#include "base/text.h"

namespace zorvent::ui {
namespace {

// The size comes from the last enumerator, so a detail added after it must also become
// kLastDetail. The array then refuses a row too many at compile time, but a row too few still
// compiles: the rows after the gap move up by one and the last row is left with an empty name and
// text.
constexpr std::size_t kCount = std::size_t(kLastDetail) + 1;

// One row per detail, in the enum's order. Constant, so that it is ready
// before any initialisation that may fail with one of its texts.
constexpr std::array<DetailEntry, kCount> kDetails{{
    // The command line.
    {"autoOnOff", "--auto 는 on 또는 off"},
    {"statusAlone", "--status 는 --background, --force, --rollback, --auto 와 함께 쓸 수 없음"},
    {"unknownArg", "알 수 없는 인자 %q"},
    {"badFlagSyntax", "bad flag syntax: %s"},
    {"helpAsked", "flag: help requested"},
    {"unknownFlag", "flag provided but not defined: -%s"},
    {"notBoolean", "invalid boolean value %q for -%s: %v"},
    {"parseError", "parse error"},
    {"flagNeedsValue", "flag needs an argument: -%s"},
    // The built-in keys.
    {"badBuiltInKey", "consts: 잘못된 공개키 %s"},
    // URLs, the client and bounded reads.
    {"serverBusy", "%w: %d"},
    {"documentStatus", "%w: %s → %d"},
    {"retryWhy", "%s → %d"},
    {"notAllowed", "%w: 허용 안 된 주소 %s"},
    {"notAllowedRedirect", "%w: 허용 안 된 주소로 넘겨 줌 %s"},
    {"redirects", "%w: 넘겨 주기가 너무 많음"},
    {"status", "%w: %s 주소 응답 %d"},
    {"fileTooLargeSize", "%w: 파일이 너무 큼(%d)"},
    {"fileTooLarge", "%w: 파일이 너무 큼"},
    {"sha", "%w: sha256 이 다름(기대 %s, 받은 %s)"},
    {"responseTooLarge", "%w: 응답이 너무 큼"},
    // Signed documents.
    {"unreadable", "%w: 버전 정보를 읽지 못함: %v"},
    {"sigFormat", "%w: 서명 형식이 틀림"},
    {"sigMismatch", "%w: 서명이 맞지 않음"},
    {"sigMissing", "%w: 서명 파일을 받지 못함"},
    {"emptyField", "%w: latest.json 칸이 비었음"},
    {"expired", "%w: %s 의 유효 기간이 지났음(expires %s)"},
    {"setDiffers", "%w: %s 이 적은 키 묶음 판 %d 이 가진 판과 다름"},
    // Key sets.
    {"keysUnreadable", "%w: keys.json 을 읽지 못함: %v"},
    {"keysSigMissing", "%w: keys.json 서명 파일을 받지 못함"},
    {"keysDigest", "%w: keys.json 판 %d 의 SHA-256 이 문서가 적은 것과 다름"},
    {"keptSetBad", "%w: 보관된 키 묶음 %s 이 상함: %v"},
    {"revokedSig", "%w: %s 에 폐기된 키 %s 의 서명(키 묶음 판 %d)"},
    {"sigsShort", "%w: %s 의 서명이 모자람: %d개, 키 묶음 판 %d 은 %d개를 요구"},
    {"keysNotNewer", "%w: keys.json 판 %d 은 가진 판 %d 보다 새롭지 않음"},
    {"keysSkipped", "%w: keys.json 판 %d 을 기다렸는데 판 %d 이 왔음"},
    {"rootSigsShort", "%w: keys.json 판 %d 에 %s 루트 키의 서명이 모자람: %d개, %d개 필요"},
    {"theHeldSet", "앞 판"},
    {"theNextSet", "새 판"},
    // The file list and per-file updates.
    {"listUnreadable", "%w: 파일 목록을 읽지 못함: %v"},
    {"contentDiffers", "%w: %q 의 내용이 목록과 다름"},
    {"theFile", "파일 %s"},
    {"objectInflate", "%w: %s 객체를 풀지 못함: %v"},
    {"listSize", "%w: 파일 목록 크기 %d 가 틀림"},
    {"theList", "파일 목록"},
    {"listInflate", "%w: 파일 목록을 풀지 못함: %v"},
    {"listOther", "%w: 파일 목록에 파일도 폴더도 아닌 항목 %q (%s)"},
    {"listUnsafe", "%w: 파일 목록 경로가 위험함 %q"},
    {"listCase", "%w: 파일 목록에 대소문자만 다른 이름 %q, %q"},
    {"listTwice", "%w: 파일 목록에 같은 이름이 두 번 %q"},
    {"listEntry", "%w: 파일 목록 항목이 틀림 %q"},
    {"listFolder", "%w: 파일 목록에서 파일이 폴더로도 쓰임 %q"},
    {"listNoManifest", "%w: 파일 목록에 zorvent-extension/manifest.json 이 없음"},
    {"perFileLog", "파일별 업데이트: 객체 %d개, %d바이트, 연결 %d개"},
    {"perFilePatches", ", 패치 %d개"},
    {"deltaUnreadable", "%w: 파일 목록 차분을 읽지 못함: %v"},
    {"patchInstead", "패치 대신 객체 %s 를 받음: %v"},
    {"listPatch", "%w: 파일 목록의 패치가 틀림 %q"},
    {"patchTooLarge", "%w: 패치할 파일이 너무 큼: %s"},
    {"patchLabel", "패치 %s"},
    {"patchInflate", "%w: 패치를 풀지 못함: %v"},
    {"listWouldNotPay", "목록 %d바이트와 바뀐 파일 %d바이트가 zip %d바이트에 비해 이득이 없음"},
    {"deltaSize", "%w: 파일 목록 차분 크기 %d 가 틀림"},
    {"deltaLabel", "파일 목록 차분"},
    {"deltaInflate", "%w: 파일 목록 차분을 풀지 못함: %v"},
    {"deltaOtherList", "%w: 파일 목록 차분이 latest.json 과 다른 목록을 가리킴"},
    {"digestsNewline", "폴더 이름에 줄바꿈이 있음"},
    {"publishedListUnread", "list-%s 을 읽지 못함"},
    {"checkSize", "%w: 크기 %d 가 틀림"},
    {"checkInflate", "%w: 풀지 못함: %v"},
    {"changedOverHalf", "바뀐 파일 %d바이트가 zip %d바이트의 절반을 넘음"},
    {"wholeZipInstead", "파일별 업데이트 대신 zip 전체를 받음: %v"},
    // Archives.
    {"zipOpen", "%w: zip 을 열지 못함: %v"},
    {"zipRead", "%w: zip 을 읽지 못함: %v"},
    {"zipUnsafe", "%w: zip 안 경로가 위험함 %q"},
    {"zipLink", "%w: zip 안 심볼릭 링크 %q"},
    {"zipOutside", "%w: zip 안 경로가 폴더 밖 %q"},
    {"zipNotFile", "%w: zip 안 항목이 파일이 아님 %q"},
    {"zipNoManifest", "%w: zip 안에 zorvent-extension/manifest.json 이 없음"},
    {"unpackFailed", "%w: 풀기 실패 %q: %v"},
    {"unpackedTooLarge", "%w: 풀린 크기가 너무 큼"},
    {"notInZip", "%w: zip 안에 %s 가 없음"},
    {"notInTarGz", "%w: tar.gz 안에 %s 가 없음"},
    // The release's contents.
    {"noKey", "%w: 새 판 manifest.json 에 Zorvent 키가 없음"},
    {"otherVersion", "%w: 새 판 버전 %s 가 latest.json %s 와 다름"},
    {"noVersion", "%w: 새 판 manifest.json 에 version 이 없음"},
    {"noBuild", "%w: updater.json 에 %s 파일이 없음"},
    {"notWindows", "%w: 윈도 실행 파일이 아님 %s"},
    {"notLinux", "%w: 리눅스 실행 파일이 아님"},
    {"otherArch", "%w: 실행 파일이 %s 용이 아님 (ELF 기계 %d)"},
    {"notUniversal", "%w: 맥 유니버설 실행 파일이 아님"},
    {"oneSlice", "%w: 맥 실행 파일에 arm64 와 x86_64 가 다 있지 않음"},
    // Backups, restores and the record of work.
    {"noBackup", "되돌릴 백업이 없습니다"},
    {"backupOf", "백업 %s: %w"},
    {"restoreFailedToo", "%v (되돌리기도 실패: %v)"},
    {"recordBroken", "기록이 온전하지 않음"},
    {"backupNotRecorded", "백업 %s 이 없거나 기록된 v%s 가 아님"},
    {"notZorventFolder", "%s 은 Zorvent 확장 폴더가 아님"},
    // The data folder, the status files and the channel.
    {"isLink", "링크임"},
    {"otherOwner", "다른 사용자(%d)의 것임"},
    {"othersWrite", "다른 사용자도 쓸 수 있음(%s)"},
    {"dataNotAbsolute", "데이터 폴더 %q 가 절대 경로가 아님"},
    {"dataNotFolder", "데이터 폴더 %q 가 폴더가 아님"},
    {"dataIs", "데이터 폴더 %q 가 %s"},
    {"dataItemIs", "데이터 폴더의 %q 가 %s"},
    {"statusUnwritten", "상태 파일 못 씀: %v"},
    {"channelFileBad", "채널 파일을 읽지 못해 기본 판을 씀: %v"},
    {"notChannelIn", "%s: 채널 이름이 아님 %q"},
    {"notChannel", "채널 이름이 아님 %q"},
    // The run and its log lines.
    {"runLog", "%s code=%d latest=%s"},
    {"folderLog", " | %s: %s"},
    {"updatedLog", " %s→%s"},
    {"failedLog", " 실패 %v"},
    {"refusedLog", " | %s: 거절 %v"},
    {"taskMigrated", "예약 작업을 시작 프로그램으로 다시 등록함: %s"},
    {"taskMigrateFailed", "예약 작업을 다시 등록하지 못함: %v"},
    {"linkUnresolved", "링크 %s 의 경로를 풀지 못함"},
    {"rollbackLog", "%s rollback code=%d restored=%d"},
    {"manifestFailedLog", "%s code=%d latest.json: %v"},
    {"heldLog", "%s code=%d latest=%s %s"},
    {"stoppedLog", "%s code=%d %v"},
    {"noFolderLog", "%s code=%d 확장 폴더 없음"},
    {"retries", "%s 재시도 %d번(마지막: %s)"},
    {"unlockFailed", "실행 잠금 못 풂: %v"},
    {"noAuto", "이 판은 자동 업데이트를 지원하지 않습니다"},
    {"autoLog", "자동 업데이트 %v"},
    {"autoLogOn", "켬"},
    {"autoLogOff", "끔"},
    {"rolloutHeld", "단계적 배포: 이 설치(bucket %d)는 아직 대상이 아님(%d%)"},
    {"recoverFailed", "복구 못 함 %s: %v"},
    {"recovered", "복구: %s 의 중단된 작업을 백업 v%s 로 되돌림"},
    {"selfUpdateFailed", "업데이터 자기 업데이트 실패: %v"},
    {"selfUpdated", "업데이터 자기 업데이트 완료"},
    {"channelLog", "채널 %s"},
    {"channelMissing", "%s: %s 없음, 기본 판 %s"},
    {"channelChose", "%s: 채널 판 %s, 기본 판 %s → %s"},
    {"noScheduler", "자동 업데이트를 지원하지 않는 운영체제 %s"},
    // The installed copy and its update.
    {"noTeam", "%w: 이 판은 맥 코드서명 팀 ID 를 모른다"},
    {"unpack", "%w: 풀기 %v"},
    {"exeTooLarge", "%w: 실행 파일이 너무 큼"},
    {"badTeam", "코드서명 팀 ID 가 올바르지 않음: %s"},
    {"codesignFailed", "코드서명 확인 실패: codesign: %v %s"},
    {"noTeamSigned", "코드서명에 팀 ID 가 없음"},
    {"otherTeam", "코드서명 팀 ID 가 %s 임, %s 이어야 함"},
    {"codesignMacOnly", "코드서명 확인은 맥에서만 한다"},
}};

// Whether c names a place of the formatter.
constexpr bool place(char c) {
  // '%' itself is not in the set, so a per cent sign in a text needs no doubling: in rolloutHeld's
  // "(%d%)" the "%d" is filled and the "%)" is copied, which gives "(10%)" for the value 10.
  return c == 's' || c == 'd' || c == 'v' || c == 'w' || c == 'q';
}

}  // namespace

const DetailEntry& DetailOf(Detail d) {
  // The enum's value is the row number, with no range check, so d must be a named Detail. The
  // reference points to constant static data and stays valid for the whole run, so views of the
  // text can be kept.
  return kDetails[std::size_t(d)];
}

std::size_t DetailCount() {
  return kDetails.size();
}

// next counts the values used so far. Places are matched by position and not by letter: the first
// place takes args[0] whether it is "%w" or "%s". For example "%s → %d" with {"a.zip", "503"}
// gives "a.zip → 503". Inserted values are not scanned again, so a "%s" inside a file name stays
// as it is, and values left over at the end are dropped.
std::string Fill(std::string_view text, const std::vector<std::string>& args) {
  std::string out;
  out.reserve(text.size());
  std::size_t next = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The length test comes before text[i + 1] is read, so a "%" that ends the text is copied as a
    // plain character. When the values run out the last test fails, and the "%" and its letter are
    // copied in two rounds.
    if (text[i] == '%' && i + 1 < text.size() && place(text[i + 1]) && next < args.size()) {
      const std::string& arg = args[next++];
      out += text[i + 1] == 'q' ? text::Quote(arg) : arg;
      ++i;
      continue;
    }
    // Copying byte by byte keeps Korean text whole: in UTF-8 no byte of a multi-byte character
    // equals '%'.
    out += text[i];
  }
  return out;
}

// Adds no kind's word, so in a row that begins with "%w" the first value given here would land in
// that place.
std::string Say(Detail d, const std::vector<std::string>& args) {
  return Fill(DetailOf(d).text, args);
}

// Works for rows whose first place is "%w", because the kind's word is simply made the first value
// and Fill goes by position. In a row such as backupOf, where "%s" comes first, the word would
// take the wrong place; that row belongs to Around.
Error Fail(Kind k, Detail d, const std::vector<std::string>& args) {
  std::vector<std::string> all;
  all.reserve(args.size() + 1);
  all.emplace_back(KindText(k));
  all.insert(all.end(), args.begin(), args.end());
  return Error::Text(Fill(DetailOf(d).text, all)).With(k);
}

Error Fail(Detail d, const std::vector<std::string>& args) {
  return Error::Text(Say(d, args));
}

Error Around(const Error& inner, Detail d, const std::vector<std::string>& args) {
  std::string_view ko = DetailOf(d).text;
  // The closing "%w" is cut because args has no value for it and Fill would leave it standing in
  // the message. remove_suffix shortens this local view and not the table's row. backupOf with
  // {"7"} becomes "백업 7: ", which goes before inner's text.
  if (ko.ends_with("%w")) ko.remove_suffix(2);
  return inner.Prefixed(Fill(ko, args));
}

}  // namespace zorvent::ui
