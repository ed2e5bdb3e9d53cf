/*
 * Holds the messages shown to a person and returns one in the language asked for. The message's
 * number picks a row of a table that is built on first use, T takes the Korean or the English text
 * from it, and Fill from the details' library puts the values in. After it is built the table is
 * constant and shared by the functions here, so their references stay valid for the whole run.
 */
#include "ui/messages.h"

#include <array>

#include "consts/consts.h"
#include "ui/formats.h"

namespace zorvent::ui {
namespace {

// Follows kLastMsg, so a message added at the end of the enum must become kLastMsg too. Rows left
// out do not stop the build; they leave empty entries at the end of the array.
constexpr std::size_t kCount = std::size_t(kLastMsg) + 1;

// One row per message, in the enum's order, both languages side by side.
const std::array<Entry, kCount>& catalogue() {
  // A static inside a function is made on the first call, once even if several threads call
  // together. That also makes the catalogue usable from the initialisers of other static objects,
  // whatever their order. It cannot be a compile-time constant like the details' table, because
  // some texts are joined from the domain name at run time.
  static const std::array<Entry, kCount> c = [] {
    // A std::string, so that "+" can join it to the literals on either side in the network
    // message.
    const std::string apex(consts::ApexDomain());
    // Korean stands before English in a row, although Lang lists En first. Both texts of a row
    // need the same places in the same order, since one list of values serves either language:
    // lineUpdated takes folder, old version, new version in both.
    return std::array<Entry, kCount>{{
        {"title", "Zorvent Updater", "Zorvent Updater"},
        {"checking", "Zorvent 업데이트 확인 중…", "Checking for Zorvent updates…"},
        {"updated", "크롬 %d곳을 v%s 로 바꿨습니다. 확장이 20초 안에 다시 올라옵니다.",
         "Updated Zorvent in %d Chrome profile(s) to v%s. The extension reloads within 20 "
         "seconds."},
        {"upToDate", "이미 최신(v%s)입니다.", "Already up to date (v%s)."},
        {"notFound",
         "Zorvent 확장 폴더를 찾지 못했습니다. chrome://extensions 의 Zorvent 「세부정보」에서 "
         "위치를 확인해 주세요.",
         "Could not find the Zorvent extension folder. Check its location under Details for "
         "Zorvent in chrome://extensions."},
        {"verifyFailed",
         "받은 파일을 확인하지 못해 아무것도 바꾸지 않았습니다. 잠시 뒤 다시 실행해 주세요.",
         "Could not verify the downloaded file, so nothing was changed. Please try again in a "
         "moment."},
        {"writeFailed", "파일을 바꾸지 못해 원래대로 되돌렸습니다.",
         "Could not replace the files, so everything was put back as it was."},
        {"needsPermission",
         "시스템 설정 → 개인정보 보호 및 보안 → 파일 및 폴더에서 Zorvent Updater 를 허용해 "
         "주세요.",
         "Allow Zorvent Updater in System Settings → Privacy & Security → Files and Folders."},
        {"network", apex + " 에 연결하지 못했습니다. 인터넷 연결을 확인해 주세요.",
         "Could not reach " + apex + ". Please check your internet connection."},
        {"busy", "이미 업데이트 중입니다.", "An update is already running."},
        {"rolledBack", "크롬 %d곳을 직전 백업으로 되돌렸습니다. 확장이 20초 안에 다시 올라옵니다.",
         "Restored the previous backup in %d Chrome profile(s). The extension reloads within 20 "
         "seconds."},
        {"noBackup", "되돌릴 백업이 없습니다.", "There is no backup to restore."},
        {"lineUpdated", "· %s: v%s → v%s", "· %s: v%s → v%s"},
        {"lineUpToDate", "· %s: 이미 최신(v%s)", "· %s: already up to date (v%s)"},
        {"lineNewer", "· %s: 더 새 버전(v%s)이라 그대로 둠",
         "· %s: newer version (v%s), left as is"},
        {"lineSkipped", "· %s: Zorvent 폴더가 아니라 건너뜀",
         "· %s: not a Zorvent folder, skipped"},
        {"lineFailed", "· %s: 실패(%s)", "· %s: failed (%s)"},
        {"lineRestored", "· %s: 되돌림(v%s)", "· %s: restored (v%s)"},
        {"askAutoOn", "앞으로 자동으로 받을까요? (Y/n) ",
         "Get updates automatically from now on? (Y/n) "},
        {"askAutoOff", "자동 업데이트가 켜져 있습니다. 끌까요? (y/N) ",
         "Automatic updates are on. Turn them off? (y/N) "},
        {"autoOn", "자동 업데이트를 켰습니다. 로그인할 때와 6시간마다 확인합니다.",
         "Automatic updates are on. Zorvent checks at login and every 6 hours."},
        {"autoOff", "자동 업데이트를 껐습니다.", "Automatic updates are off."},
        {"autoFailed", "자동 업데이트 설정을 바꾸지 못했습니다: %s",
         "Could not change automatic updates: %s"},
        {"buttonAutoOn", "자동 업데이트 켜기", "Turn on automatic updates"},
        {"buttonAutoOff", "자동 업데이트 끄기", "Turn off automatic updates"},
        {"buttonClose", "닫기", "Close"},
        {"pressEnter", "Enter 를 누르면 닫힙니다.", "Press Enter to close."},
        {"pickPrompt", "Zorvent 확장 폴더를 골라 주세요.", "Choose the Zorvent extension folder."},
        {"pickLine", "폴더 경로를 넣고 Enter 를 누르세요(비우면 닫기): ",
         "Type the folder path and press Enter (leave empty to close): "},
        {"statusFolder", "· %s: v%s", "· %s: v%s"},
        {"statusChecked", "  마지막 확인 %s: %s, 자동 업데이트 %s",
         "  last check %s: %s, automatic updates %s"},
        {"statusNeverChecked", "  확인 기록 없음", "  never checked"},
        {"statusBackup", "  백업 v%s", "  backup v%s"},
        {"statusNoBackup", "  백업 없음", "  no backup"},
        {"statusOn", "켬", "on"},
        {"statusOff", "끔", "off"},
        {"statusAuto", "자동 업데이트: %s", "Automatic updates: %s"},
        {"statusInstalled", "설치된 업데이터: v%s", "Installed updater: v%s"},
        {"statusNotInstalled", "설치된 업데이터 없음", "No installed updater"},
        {"statusLog", "최근 기록:", "Recent log entries:"},
        {"statusNoLog", "기록 없음", "No log entries"},
        {"downloading", "새 판 받는 중 %s", "Downloading the release %s"},
        {"writeUnfinished",
         "파일을 바꾸지 못했고 원래대로 다 되돌리지도 못했습니다. 다음 실행이 마저 되돌립니다.",
         "Could not replace the files, nor put them all back yet. The next run finishes putting "
         "them back."},
        {"dataFolderFailed", "업데이터의 데이터 폴더를 쓸 수 없어 아무것도 바꾸지 않았습니다: %s",
         "Could not use the updater's data folder, so nothing was changed: %s"},
        {"channelSet",
         "이제 \"%s\" 채널의 판을 받습니다. 기본 판이 더 새로우면 기본 판을 받습니다.",
         "From now on, updates come from the \"%s\" channel, or from the default release "
         "when it is newer."},
        {"channelStable",
         "이제 기본 판만 받습니다. 이미 깔린 더 새 시험판은 기본 판이 그보다 새로워질 때까지 "
         "그대로 둡니다.",
         "From now on, updates come from the default release only. A newer test version "
         "already installed stays until the default release passes it."},
        {"channelFailed", "채널 선택을 저장하지 못했습니다: %s",
         "Could not keep the channel choice: %s"},
        {"badChannel",
         "--channel 에는 a-z, 0-9, - 로 된 32자 이하의 이름(또는 stable)을 주세요: %s",
         "--channel takes a name of a-z, 0-9 and - of at most 32 characters (or stable): %s"},
        {"channelWith", "--channel 은 --status, --rollback, --auto 와 함께 쓸 수 없음",
         "--channel cannot be used with --status, --rollback or --auto"},
        // The same line in both languages, as the command line's own errors are.
        {"usage",
         "사용: zorvent-updater [--background] [--force] [--rollback] [--dir <폴더>] [--auto "
         "on|off] [--status] [--version]",
         "사용: zorvent-updater [--background] [--force] [--rollback] [--dir <폴더>] [--auto "
         "on|off] [--status] [--version]"},
        {"statusChannel", "채널: %s(기본 판이 더 새로우면 기본 판)",
         "Channel: %s (the default release when it is newer)"},
        {"whyClock",
         "· 서버 인증서의 날짜가 이 컴퓨터의 시각(%s)과 맞지 않습니다. 컴퓨터의 날짜와 시간을 "
         "확인해 주세요.",
         "· The server's certificate is not valid at this computer's time (%s). Check the "
         "computer's date and time."},
        {"whyNoSignature",
         "· 서버에 서명 파일 %s 가 없습니다. Zorvent 를 배포하는 곳에 알려 주세요.",
         "· The server has no signature file %s. Please tell whoever publishes Zorvent."},
        {"lineUnresolved", "· %s: 가리키는 폴더를 찾을 수 없는 링크라 거절함(%s)",
         "· %s: refused, a link to a folder that cannot be found (%s)"},
    }};
  }();
  return c;
}

}  // namespace

// The enum's value is the row number and is not checked, so key must be a named Msg.
const Entry& EntryOf(Msg key) {
  return catalogue()[std::size_t(key)];
}

// UpToDate in English with {"1.4"} gives "Already up to date (v1.4)." Numbers for "%d" arrive as
// text as well, already written out by the caller.
std::string T(Lang lang, Msg key, const std::vector<std::string>& args) {
  const Entry& e = EntryOf(key);
  const std::string& text = lang == Lang::Ko ? e.ko : e.en;
  // Saves the scan and gives what Fill would give for no values, as places without a value stay as
  // written; a text with "%s" keeps it visibly.
  if (args.empty()) return text;
  return Fill(text, args);
}

std::size_t CatalogueSize() {
  return catalogue().size();
}

// An answer has to be put into lower case before it is compared with these. The empty answer is
// not among them, so what a bare Enter means is left to the code that asked.
const std::vector<std::string_view>& YesWords() {
  // "네" and "예" are the Korean words for yes, and "ㅛ" is what the y key types while the usual
  // Korean keyboard layout is on. The views point to literals, so they outlive any caller.
  static const std::vector<std::string_view> words{"y", "yes", "네", "예", "ㅇ", "ㅛ"};
  return words;
}

}  // namespace zorvent::ui
