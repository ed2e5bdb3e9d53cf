/*
 * Looks up the release tool's texts by key, and translates messages that are already composed. A
 * composed message can mix the toolkit's English with the updater's Korean details, so translation
 * has two directions: towards English it replaces the Korean details, towards Korean the toolkit's
 * English. Said hands the text to render, which tries table rows as patterns along it, recovers
 * the values through matchAt, translates those in turn and fills the other language's text with
 * them. Tool and ToolIn fill a row directly. Both ways read one constant table, built on first
 * use.
 */
#include "ui/toolkit.h"

#include <algorithm>
#include <array>
#include <optional>

#include "ui/formats.h"

namespace zorvent::ui {
namespace {

// An updater detail as it reads inside a composed text: its Korean row
// without the leading kind word, whose own English a composed text keeps.
std::string_view updaterText(Detail d) {
  // The view points to the details' constant table, so it can be kept without a copy. ZipOpen's
  // "%w: zip 을 열지 못함: %v" comes back as "zip 을 열지 못함: %v", while rows without a kind word, such as
  // TheList and TheFile, come back whole.
  std::string_view ko = DetailOf(d).text;
  // The four bytes are "%w: " itself. It has to go because pieces does not know "%w" as a place:
  // left in, it would be fixed text of the pattern, and a composed text, which holds the kind's
  // actual word there, would not match. That word is then simply copied by render.
  if (ko.starts_with("%w: ")) ko.remove_prefix(4);
  return ko;
}

// The toolkit's texts (updater = false) and the English of the updater's
// details the toolkit shows (updater = true; their Korean is the detail's
// row). "%s" stands for a value, filled in order; both texts of a row take
// the same values in the same order.
const std::vector<ToolEntry>& table() {
  // Built on the first call and not changed afterwards, so views and pointers into it last for the
  // whole run. The flag decides how a row serves as a pattern: true rows are looked for in Korean
  // and replaced by English, false rows the other way round. Changing a text's wording therefore
  // also changes what Said recognises. A pattern's text must not be empty, because render would
  // match it without moving forward, and two places need fixed text between them, because matchAt
  // gives up on neighbours.
  static const std::vector<ToolEntry> t = {
      // The command line.
      {"usage", "사용법: zorvent-release <동사> [플래그]; 동사:",
       "usage: zorvent-release <verb> [flags]; verbs:", false},
      {"usageMore", "zorvent-release <동사> --help 가 더 알려 줍니다.",
       "zorvent-release <verb> --help tells more.", false},
      {"usageVerb", "사용법: zorvent-release %s", "usage: zorvent-release %s", false},
      {"unknownVerb", "알 수 없는 동사 %s", "unknown verb %s", false},
      {"unknownFlag", "정의되지 않은 플래그: -%s", "flag provided but not defined: -%s", false},
      {"flagValue", "값이 필요한 플래그: -%s", "flag needs an argument: -%s", false},
      {"argCount", "인자 수가 틀림: %s", "wrong number of arguments: %s", false},
      {"needed", "%s 가 필요합니다", "%s is needed", false},
      {"neededBoth", "%s 와 %s 가 필요합니다", "%s and %s are needed", false},
      {"neededSite", "--site 와, --to 나 --plan 중 하나가 필요합니다",
       "--site and one of --to or --plan are needed", false},
      {"noTemp", "임시 폴더를 만들지 못함", "no temporary folder", false},
      {"notPubkey", "--pubkey 가 base64 Ed25519 공개키가 아님",
       "--pubkey is not a base64 Ed25519 public key", false},
      {"docOK", "%s: 맞음", "%s: OK", false},
      {"wroteTwo", "%s 와 %s 를 씀", "wrote %s and %s", false},
      {"wroteList", "%s 를 씀: 목록 %s", "wrote %s: list %s", false},
      {"wroteWhat", "%s 를 씀 (%s)", "wrote %s (%s)", false},
      {"wrote", "%s 를 씀", "wrote %s", false},
      {"readExtKey", "%s 를 읽음 (확장의 키)", "read %s (the extension's key)", false},
      {"extKeyKept", "확장의 키: 간직하세요, 확장의 ID 가 이것으로 정해집니다",
       "the extension's key: keep it, it fixes the extension's ID", false},
      {"releaseKeyKept", "릴리스 키: 남에게 보이지 말고 백업해 두세요",
       "the release key: keep it private and backed up", false},
      {"offlineKeyKept", "교체용 오프라인 키: 이 컴퓨터 밖에 두세요",
       "the offline key for rotation: keep it off this machine", false},
      {"settingsKept", "빌드 설정", "the build settings", false},
      {"exists", "%s 가 이미 있음 (덮어쓰지 않음)", "%s already exists (never overwritten)", false},
      {"initNext", "다음: 그 \"key\" 줄을 확장의 manifest.json 에 넣고, 이어서",
       "next: put that \"key\" line into the extension's manifest.json, then", false},
      {"released", "버전 %s, %s바이트, sha256 %s", "version %s, %s bytes, sha256 %s", false},
      {"archiveFirst",
       "latest.json 이 올라가기 전에 아카이브가 %s 에서 응답해야 합니다 (publish --site %s 가 "
       "거기서부터 맡습니다)",
       "the archive must answer at %s before latest.json goes up (publish --site %s takes it "
       "from there)",
       false},
      {"notAsset", "--asset %s: KEY=PATH,URL 이 아님", "--asset %s: not KEY=PATH,URL", false},
      {"unknownPlatform", "--asset %s: 알 수 없는 플랫폼 (%s 중 하나)",
       "--asset %s: unknown platform (one of %s)", false},
      {"platformTwice", "--asset %s: 두 번 주어짐", "--asset %s: given twice", false},
      {"versionEmpty", "--version 이 비었음", "--version is empty", false},
      {"noAsset", "--asset 이 하나도 없음", "no --asset given", false},
      {"notExpiry", "--expires %s: 기간(30d, 12h)이나 RFC 3339 시각이 아님",
       "--expires %s: not a duration (30d, 12h) or an RFC 3339 time", false},
      {"notMargin", "--expiry-margin %s: 기간(1d, 12h, 0h)이 아님",
       "--expiry-margin %s: not a duration (1d, 12h, 0h)", false},
      {"notRollout", "--rollout %s: PERCENT[,DAYS] (0..100, 1..3650일)이 아님",
       "--rollout %s: not PERCENT[,DAYS] (0..100, 1..3650 days)", false},
      {"hosts",
       "%s: 이 빌드는 %s 와 %s 에서만 파일을 받습니다 (빌드 설정의 ZORVENT_BASE_URL, "
       "ZORVENT_DOWNLOAD_HOST): ",
       "%s: this build takes files only from %s and %s (ZORVENT_BASE_URL, ZORVENT_DOWNLOAD_HOST "
       "in the build settings): ",
       false},
      {"identity",
       "zorvent-extension/manifest.json 에 이 빌드의 식별 조각 %s (ZORVENT_IDENTITY_FRAGMENT, "
       "확장 ID %s 의 것)이 있어야 합니다: 확장의 \"key\" 줄을 넣거나, 확장의 값으로 빌드하세요 "
       "(zorvent-release init, extension-id): ",
       "zorvent-extension/manifest.json must carry this build's identity fragment %s "
       "(ZORVENT_IDENTITY_FRAGMENT, of the extension ID %s): put your extension's \"key\" line "
       "into it, or build with your extension's values (zorvent-release init, extension-id): ",
       false},
      // Build settings and keys.
      {"notOrigin",
       "--base-url %s: 끝에 빗금이 없는 https://<host>[/<path>] 가 아님 (ZORVENT_BASE_URL)",
       "--base-url %s: not https://<host>[/<path>] without a trailing slash (ZORVENT_BASE_URL)",
       false},
      {"notHost", "--download-host %s: 호스트 이름이 아님 (ZORVENT_DOWNLOAD_HOST)",
       "--download-host %s: not a host name (ZORVENT_DOWNLOAD_HOST)", false},
      {"noReleaseKey", "릴리스 키가 없음 (ZORVENT_PUBLIC_KEYS)",
       "no release key (ZORVENT_PUBLIC_KEYS)", false},
      {"notPublicKey", "%s: base64 Ed25519 공개키가 아님 (ZORVENT_PUBLIC_KEYS)",
       "%s: not a base64 Ed25519 public key (ZORVENT_PUBLIC_KEYS)", false},
      {"notExtensionID", "확장 ID 가 a-p 의 32글자가 아님 (ZORVENT_EXTENSION_ID)",
       "the extension ID is not 32 letters a-p (ZORVENT_EXTENSION_ID)", false},
      {"notFragment", "식별 조각이 46글자가 아님 (ZORVENT_IDENTITY_FRAGMENT)",
       "the identity fragment is not 46 characters (ZORVENT_IDENTITY_FRAGMENT)", false},
      {"notTeam", "--team-id %s: 대문자와 숫자 10글자가 아님 (ZORVENT_TEAM_ID)",
       "--team-id %s: not ten capital letters and digits (ZORVENT_TEAM_ID)", false},
      {"notVersion", "--updater-version %s: 점으로 나뉜 숫자가 아님 (ZORVENT_VERSION)",
       "--updater-version %s: not numbers separated by dots (ZORVENT_VERSION)", false},
      {"pemWrite", "개인키를 PEM 으로 쓰지 못함", "could not write the private key as PEM", false},
      {"makeEd25519", "Ed25519 키를 만들지 못함", "could not make an Ed25519 key", false},
      {"notPrivate", "개인키가 아님 (PKCS#8 PEM 파일이 필요합니다)",
       "not a private key (a PKCS#8 PEM file is needed)", false},
      {"notEd25519", "Ed25519 개인키가 아님 (zorvent-release keygen 이 만듭니다)",
       "not an Ed25519 private key (zorvent-release keygen makes one)", false},
      {"noSigningKey", "서명 키가 없음: --key FILE 을 주거나 %s 를 설정하세요",
       "no signing key: give --key FILE or set %s", false},
      {"notExtKey", "확장의 키가 아님 (PEM 파일이 필요합니다)",
       "not the extension's key (a PEM file is needed)", false},
      {"notRSA", "RSA 키가 아님 (확장의 키는 RSA 입니다)",
       "not an RSA key (the extension's key is RSA)", false},
      {"derWrite", "공개키를 DER 로 쓰지 못함", "could not write the public key as DER", false},
      {"rsaSmall", "RSA 키가 너무 작음", "the RSA key is too small", false},
      {"makeRSA", "RSA 키를 만들지 못함", "could not make an RSA key", false},
      {"pubPemWrite", "공개키를 PEM 으로 쓰지 못함", "could not write the public key as PEM",
       false},
      // Expiry.
      {"expiryNotTime", "%s: expires %s 가 RFC 3339 시각이 아님",
       "%s: expires %s is not an RFC 3339 time", false},
      {"expired",
       "%s: %s 에 유효 기간이 지났음 (지금 %s): 업데이터가 거절합니다; 더 나중의 --expires 로 "
       "다시 서명하세요",
       "%s: expired at %s (now %s): updaters would refuse it; sign it again with a later "
       "--expires",
       false},
      {"expiresSoon",
       "%s: %s 에 만료, 지금(%s)부터 %s시간이 안 됨: 더 나중의 --expires 를 주거나, "
       "--expiry-margin 으로 더 짧게 허용하세요",
       "%s: expires at %s, less than %s h from now (%s): give a later --expires, or "
       "--expiry-margin to allow less",
       false},
      // publish.
      {"nothingPublished", "아무것도 올리지 않았음:", "nothing was published:", false},
      {"namedMissing", "%s 에 적힌 %s(%s): %s 가 %s 에 없음",
       "%s names %s at %s, but %s is missing from %s", false},
      {"andFrom", "%s 와 %s", "%s and from %s", false},
      {"namedDiffers", "%s 에 적힌 %s(%s)는 %s바이트, sha256 %s 인데, %s 는 %s바이트, sha256 %s",
       "%s names %s at %s with %s bytes and sha256 %s, but %s has %s bytes and sha256 %s", false},
      {"namedBad", "%s 에 적힌 %s(%s): %s", "%s names %s at %s: %s", false},
      {"theArchive", "아카이브", "the archive", false},
      {"theFileList", "파일 목록", "the file list", false},
      {"theListDelta", "이전 목록에 대한 파일 목록 차분", "the file list against an earlier list",
       false},
      {"theBuild", "%s 빌드", "the %s build", false},
      {"theObject", "%s 의 객체", "the object of %s", false},
      {"thePatch", "%s 의 패치", "the patch of %s", false},
      {"lower",
       "%s: 버전 %s 가 올라가 있는 %s 보다 낮음: %s 사용자는 그대로 남습니다 (\"더 새 버전, "
       "그대로 둠\"); 릴리스를 거둬들이려면 그 내용을 더 높은 버전으로 올리세요 (zorvent-release "
       "revert); --replace-newer 는 그래도 %s 를 올립니다",
       "%s: version %s is lower than the live %s: updaters on %s would keep it (\"newer "
       "version, left as is\"); to take a release back, publish its content as a higher version "
       "(zorvent-release revert); --replace-newer puts %s live anyway",
       false},
      {"notServed", "%s/downloads/ (올리는 폴더) 아래가 아니라 publish 가 확인하지 못함",
       "not under %s/downloads/, the served folder, so publish cannot check it", false},
      {"notURL", "URL 이 아님", "not a URL", false},
      {"sigMissing", "%s.sig 가 %s 옆에 없음", "%s.sig is missing beside %s", false},
      {"notVerified",
       "%s 가 내장 키로 검증되지 않음: ", "%s does not verify with the built-in keys: ", false},
      {"noManifest", "%s 에 latest.json 도 updater.json 도 없음",
       "no latest.json or updater.json in %s", false},
      {"stepObjects", "아카이브, 빌드, 파일별 객체", "the archives, builds and per-file objects",
       false},
      {"stepLists", "파일 목록들", "the file lists", false},
      {"stepPair", "%s 와 그 서명, 함께", "%s and its signature, together", false},
      {"published", "%s 올림: %s개 씀, %s개 이미 있음",
       "published %s: %s written, %s already there", false},
      {"planStep",
       "%s. %s 올리기 (Cache-Control: %s):", "%s. upload %s (Cache-Control: %s):", false},
      {"planEnd",
       "Cache-Control 은 파일 자체의 응답에만 보내고 오류 응답에는 보내지 마세요 (nginx 에서는 "
       "\"always\" 없이); 그렇지 않으면 없는 파일이 캐시에 1년 동안 없는 채로 남습니다. 옛 객체는 "
       "남겨 둡니다.",
       "Send Cache-Control only with a file's own answer, never with an error (in nginx: no "
       "\"always\"), or a missing file stays missing in caches for a year. Old objects stay.",
       false},
      // revert.
      {"neededRevert", "--archive, --url, --to 가 필요합니다",
       "--archive, --url and --to are needed", false},
      {"nothingLive", "%s 가 없음: 거둬들일 릴리스가 올라가 있지 않음",
       "%s is missing: no release is live to take back", false},
      {"noNextVersion", "%s 다음 버전을 모름: --version 을 주세요",
       "no next version after %s: give --version", false},
      {"notAbove",
       "--version %s 가 올라가 있는 %s 보다 높지 않음: 그 사용자들이 옮겨 가지 않습니다",
       "--version %s is not above the live %s: its users would not move on", false},
      {"reverted", "%s 를 씀: %s 의 내용(버전 %s)을 버전 %s 로, 올라가 있는 %s 대신",
       "wrote %s: the content of %s (version %s) as version %s, in place of the live %s", false},
      {"revertNote", "%s 를 거둬들임: %s 의 내용", "Takes back %s: the content of %s", false},
      {"help.revert",
       "나쁜 릴리스를 거둬들입니다: 더 오래된 릴리스의 아카이브 OLD_ZIP 을, manifest.json 의 "
       "버전만\n"
       "V(없으면 FOLDER 에 올라가 있는 버전의 마지막 숫자에 1 을 더한 것)로 바꾸어 URL 이 "
       "가리키는\n"
       "DIR 안의 자리에 다시 싸고, extension 처럼 서명한 뒤 publish 처럼 확인해서 FOLDER 에\n"
       "올립니다. 업데이터는 올라가 있는 것보다 낮은 버전을 \"더 새 버전\"인 폴더에 놓지 "
       "않으므로,\n"
       "나쁜 버전의 사용자를 옮기는 길은 더 높은 버전뿐입니다.",
       "Takes a bad release back: the older release's archive OLD_ZIP is packed again, only\n"
       "its manifest.json's version changed to V (without --version: the live version in\n"
       "FOLDER with its last number one higher), at the place in DIR that URL names; it is\n"
       "signed as extension signs and put live in FOLDER as publish does, after the same\n"
       "checks. The updater never puts a lower version over a folder that holds a \"newer\n"
       "version\", so a higher version is the one way to move the bad one's users on.",
       false},

      // check.
      {"checkOK", "%s: 맞음 %s", "%s: OK %s", false},
      {"checkExpires", "%s: %s 에 만료", "%s: expires %s", false},
      {"checkSoon", "%s: 경고: 7일 안에 만료됨; 더 나중의 --expires 로 다시 서명하세요",
       "%s: warning: expires within 7 days; sign it again with a later --expires", false},
      {"checkExt", "버전 %s, %s바이트, 공개 %s", "version %s, %s bytes, released %s", false},
      {"checkArchive", "업데이터가 확인하는 대로 다이제스트와 내용, 버전 %s",
       "digest and contents as an updater checks them, version %s", false},
      {"checkList", "업데이터가 확인하는 대로 목록과 모든 객체, 버전 %s",
       "the list and every object as an updater checks them, version %s", false},
      {"checkDelta", "다이제스트와 형식, 버전 %s 의 목록을 줌",
       "digest and form, gives the list of version %s", false},
      {"checkUpdater", "버전 %s, 빌드 %s개", "version %s, %s builds", false},
      {"checkNoUpdater",
       "updater.json: 올라가 있지 않음 (선택: 스스로 업데이트하는 업데이터만 필요합니다; check "
       "--require-updater 는 요구합니다)",
       "updater.json: not published (optional: only updaters that update themselves need it; "
       "check --require-updater insists)",
       false},
      {"checkExe", "자기 업데이트가 받는 대로 다이제스트와 실행 파일",
       "digest and executable as the self-update takes them", false},
      {"checkMac", "다이제스트 (코드 서명은 macOS 에서만 확인)",
       "digest (the code signature is checked on macOS only)", false},
      {"checkDigest", "다이제스트", "digest", false},
      {"listDiffers", "파일 목록이 풀린 아카이브와 맞지 않는 곳 %s",
       "the file list does not agree with the unpacked archive at %s", false},

      // Each verb's --help.
      {"help.init",
       "메이커 자신의 업데이터를 시작합니다: 릴리스 키(FOLDER/release-key.pem), "
       "요청하면\n교체용으로 오프라인에 둘 두 번째 키(FILE), PEM 이 여러분의 키를 가리키지 않으면 "
       "확장의\nRSA 키(FOLDER/extension-key.pem), 그리고 `make dist "
       "SETTINGS=FOLDER/settings.cmake` 가\n빌드에 쓰는 빌드 설정 FOLDER/settings.cmake(키, "
       "호스트, 확장 ID 와 식별 조각, 업데이터 자신의 버전 V(없으면 이 도구의 버전), 각각\n"
       "주석과 함께)를 만듭니다. 확장의 manifest.json 에 넣을 \"key\" 줄과 다음 명령을 보여\n"
       "줍니다. 파일을 덮어쓰지 않습니다. 실행 중인 브라우저가 업데이트와 되돌리기를 받게 하는\n"
       "도우미 FOLDER/zorvent-reload.js 도 쓰고, 그것을 위해 확장에 넣을 줄을 보여 줍니다.",
       "Starts a maker's own updater: makes the release key (FOLDER/release-key.pem), a\n"
       "second one kept offline for rotation at FILE if asked, the extension's RSA key\n"
       "(FOLDER/extension-key.pem) unless PEM names yours, and FOLDER/settings.cmake, the\n"
       "build settings `make dist SETTINGS=FOLDER/settings.cmake` builds from (keys, hosts,\n"
       "extension ID and identity fragment, the updater's own version V, else this\n"
       "toolkit's, each with a comment). Prints the \"key\" line for the extension's\n"
       "manifest.json and the next command. Never overwrites a file. Also writes\n"
       "FOLDER/zorvent-reload.js, the helper that makes a running browser take each update\n"
       "and rollback, and prints the lines to add to the extension for it.",
       false},
      {"help.keygen",
       "새 Ed25519 키 쌍을 만듭니다: 개인키는 FILE 에 씁니다(PKCS#8 PEM, 모드 0600, 있는\n파일 "
       "위에는 쓰지 않음); 공개키는 ZORVENT_PUBLIC_KEYS 가 받는 글로 보여 줍니다.",
       "Makes a new Ed25519 key pair: the private key goes to FILE (PKCS#8 PEM, mode 0600,\n"
       "never over an existing file); the public key is printed as the text\n"
       "ZORVENT_PUBLIC_KEYS takes.",
       false},
      {"help.pubkey", "개인키 파일의 공개키를 ZORVENT_PUBLIC_KEYS 가 받는 글로 보여 줍니다.",
       "Prints the public key of a private key file as the text ZORVENT_PUBLIC_KEYS takes.", false},
      {"help.sign",
       "업데이터가 검증하는 서명 DOC.sig 를 씁니다. 키는 FILE 에서, --key 가 없으면 환경 "
       "변수\nZORVENT_SIGNING_KEY(PEM 글)에서 옵니다.",
       "Writes DOC.sig, the signature the updater verifies. The key comes from FILE or,\n"
       "without --key, from the environment variable ZORVENT_SIGNING_KEY (its PEM text).",
       false},
      {"help.verify", "DOC 를 그 서명(SIG, 없으면 DOC.sig)과 업데이터처럼 대조합니다.",
       "Checks DOC against its signature (SIG, else DOC.sig) as the updater does.", false},
      {"help.extension",
       "아카이브를 업데이터처럼 확인하고(안전한 이름, 링크 없음, 크기, 확장의 식별이 "
       "든\nmanifest.json) DIR/latest.json 과 그 서명을 씁니다; 버전은 아카이브의 "
       "것입니다.\n--expires 30d(또는 12h, 또는 RFC 3339 시각)는 그 뒤로 업데이터가 문서를 "
       "거절하게 합니다\n(지난 시각이나 하루가 안 남은 시각은 거절; --expiry-margin 12h 는 더 짧게 "
       "허용);\n--rollout 10,3 은 예약 실행의 10 % 에 지금 내놓고 3일에 걸쳐 모두에게 "
       "늘립니다.\n--files-url URL 은 모든 파일을 DIR/files/ 아래에 따로(URL 에서 제공될 것) "
       "latest.json 이\n가리키는 목록과 함께 올려, 업데이터가 바뀐 파일만 받게 합니다.\n"
       "--channel beta 는 그 대신 DIR/channels/beta/latest.json 을 씁니다: \"beta\" 채널의 "
       "판으로,\n"
       "--channel beta 로 한 번 실행한 업데이터가 기본 판보다 새로운 동안 받습니다(NAME: a-z,\n"
       "0-9, - 로 32자까지; stable 이 기본).",
       "Checks the archive as the updater would (safe names, no links, size, manifest.json\n"
       "with the extension's identity) and writes DIR/latest.json and its signature; the\n"
       "version is the archive's own. --expires 30d (or 12h, or an RFC 3339 time) makes\n"
       "updaters refuse the document after that time (a time in the past, or less than a day\n"
       "ahead, is refused; --expiry-margin 12h allows less); --rollout 10,3 offers the release to\n"
       "10 % of scheduled runs now, rising to all of them over 3 days. --files-url URL\n"
       "also publishes every file on its own under DIR/files/ (to be served at URL) with a\n"
       "list that latest.json names, so that updaters fetch only the files that changed.\n"
       "--channel beta writes DIR/channels/beta/latest.json instead: the release of the\n"
       "\"beta\" channel, taken by updaters run once with --channel beta while it is newer\n"
       "than the default release (NAME: a-z, 0-9 and -, up to 32; stable is the default).",
       false},
      {"help.updater",
       "업데이터 자신의 빌드를 위한 DIR/updater.json 과 그 서명을 씁니다. 플랫폼 키마다\n--asset "
       "하나(darwin-universal, linux-amd64, linux-arm64, windows-amd64); 리눅스 tarball 에는\n자기 "
       "업데이트가 받는 대로 실행 파일이 들어 있어야 합니다. --expires 는 extension 과 같습니다.\n"
       "DIR 의 키 세트가 updater.json 에 서명 둘을 요구하면 --key 를 두 번 주세요.",
       "Writes DIR/updater.json and its signature for the updater's own builds, one\n"
       "--asset per platform key (darwin-universal, linux-amd64, linux-arm64, windows-amd64);\n"
       "a Linux tarball must hold the executable as the self-update takes it. --expires as\n"
       "for extension. Where DIR holds a key set asking two signatures of updater.json,\n"
       "give --key twice.",
       false},
      {"help.keys",
       "키 세트: 새 빌드 없이 바뀌는 신뢰. `show` 는 사이트 DIR 의 가장 새 세트를 보여 줍니다\n"
       "(--site 없으면 버전 1: 빌드 자신의 키). `next` 는 DIR 에 다음 버전(keys/N.json 과\n"
       "keys.json, 각각 .sig 와 함께)을 만듭니다: --root, --release, --updater 로 준 역할은 "
       "통째로\n"
       "바뀌고(KEY: base64 공개키 또는 키 파일), --revoke 는 키를 모든 역할에서 영영 빼고,\n"
       "--threshold updater=2 는 그만큼의 서명을 요구합니다; 모든 --key 로 서명하고, 이전 버전을\n"
       "가진 업데이터가 받아들일 때만(옛 루트 키와 새 루트 키의 기준 수) 씁니다. `sign` 은 키들의\n"
       "서명을 DOC.sig 에 더합니다(두 번째 루트 키 보유자, 또는 updater.json 에 오프라인 키).\n"
       "그 다음 latest.json 과 updater.json 을 --out DIR 로 다시 만들어 새 세트를 가리키게 하고\n"
       "publish --site DIR 하세요.",
       "Key sets, the trust that rotates without a new build. `show` prints the newest set of\n"
       "the site DIR (without --site, version 1: the build's own keys). `next` makes the next\n"
       "version in DIR (keys/N.json and keys.json, each with its .sig): a role given with\n"
       "--root, --release or --updater is replaced whole (KEY: a base64 public key or a key\n"
       "file), --revoke takes a key out of every role for good, --threshold updater=2 asks\n"
       "that many signatures; it is signed by every --key and written only when an updater\n"
       "holding the version before would accept it (the threshold of the old root keys and\n"
       "of the new). `sign` adds the keys' signatures to DOC.sig (a second root key holder,\n"
       "or the offline key on updater.json). Then make latest.json and updater.json again\n"
       "with --out DIR so that they name the new set, and publish --site DIR.",
       false},
      {"help.extension-id",
       "확장 RSA 키의 확장 ID 와 식별 조각(ZORVENT_EXTENSION_ID 와\nZORVENT_IDENTITY_FRAGMENT 가 "
       "받는 값), 그리고 브라우저가 그 ID 를 주도록 확장의\nmanifest.json 에 넣을 \"key\" 값을 "
       "보여 줍니다.",
       "Prints the extension identifier and identity fragment of the extension's RSA key,\n"
       "the values ZORVENT_EXTENSION_ID and ZORVENT_IDENTITY_FRAGMENT take, and the \"key\"\n"
       "value to put into the extension's manifest.json so that browsers give it that ID.",
       false},
      {"help.publish",
       "DIR 의 릴리스(extension --out 과 updater --out 이 쓴 것, 옆에 둔 아카이브와 빌드 "
       "포함)를\n호스트가 <base URL>/downloads/ 로 제공하는 폴더 FOLDER 에 유일하게 안전한 "
       "순서로\n올립니다: 아카이브, 빌드, files/ 객체, 다음에 파일 목록, 다음에 각 매니페스트와 그 "
       "서명을\n함께; 파일마다 임시 이름과 옆자리 이름 바꾸기로, 아무것도 지우지 않습니다. 내장 "
       "키로\n검증되지 않는 매니페스트, 매니페스트가 적은 파일(아카이브, 파일 목록과 그 객체, 각 "
       "빌드)이\n적힌 크기와 sha256 으로 DIR 에도 FOLDER 에도 없는 경우, 하루 안에 만료되는 "
       "매니페스트\n(--expiry-margin 12h 는 더 짧게 허용; 만료된 것은 절대 올리지 않음), 올라가 "
       "있는 것보다\n낮은 버전(--replace-newer 는 허용)은 먼저 멈추게 합니다: 그때는 아무것도 "
       "바꾸지 않습니다.\n--plan 은 쓸 수 없는 호스트를 위해 같은 단계를 각 파일의 캐시 헤더와 "
       "함께 보여 줍니다\n(그때는 파일이 모두 DIR 에 있어야 합니다).",
       "Puts the release in DIR (what extension --out and updater --out wrote, with any\n"
       "archive or build put beside them) into FOLDER, the folder the host serves as\n"
       "<base URL>/downloads/, in the only safe order: archives, builds and files/ objects,\n"
       "then the file lists, then each manifest and its signature together; every file\n"
       "through a temporary name and a rename beside it, nothing removed. A manifest that\n"
       "does not verify with the built-in keys stops it first, and so does a file a manifest\n"
       "names (the archive, the file list and its objects, each build) that is neither in DIR\n"
       "nor in FOLDER with the size and sha256 the manifest states, a manifest that expires\n"
       "within a day (--expiry-margin 12h allows less; an expired one never goes up), and a\n"
       "version lower than the live one (--replace-newer allows it): nothing is changed then.\n"
       "--plan prints the same steps with each file's cache header, for hosts it cannot\n"
       "write to (the files must then all be in DIR).",
       false},
      {"help.check",
       "사용자의 업데이터가 지금 보게 될 것을 보여 줍니다: 내장 키와 호스트로 latest.json "
       "과\nupdater.json 을 받아 검증하고, 아카이브와 모든 빌드를 업데이터의 한도로 받아 "
       "확인합니다.\n임시 폴더 밖에는 아무것도 쓰지 않습니다. 검증 실패는 종료 코드 2, 네트워크 "
       "실패는 6.\nlatest.json 은 꼭 있어야 하고, updater.json 은 업데이터가 스스로 업데이트하는 "
       "곳에서만:\n없으면 그렇다고 말할 뿐 실패가 아닙니다, --require-updater 가 없다면.",
       "Shows what a user's updater would see right now: fetches and verifies latest.json\n"
       "and updater.json with the built-in keys and hosts, downloads the archive and every\n"
       "build with the updater's limits and checks them. Writes nothing outside a\n"
       "temporary folder. Exit 2 on a verification failure, 6 on a network failure.\n"
       "latest.json is required; updater.json only where the updater updates itself: its\n"
       "absence is said and is no failure, unless --require-updater is given.",
       false},

      // The updater's details, as it composes them.
      {"u.notAllowedRedirect", updaterText(Detail::NotAllowedRedirect),
       "redirected to an address that is not allowed: %s", true},
      {"u.notAllowed", updaterText(Detail::NotAllowed), "address not allowed: %s", true},
      {"u.redirects", updaterText(Detail::Redirects), "too many redirects", true},
      {"u.status", updaterText(Detail::Status), "%s: the address answered %s", true},
      {"u.fileTooLargeSize", updaterText(Detail::FileTooLargeSize), "file too large (%s)", true},
      {"u.fileTooLarge", updaterText(Detail::FileTooLarge), "file too large", true},
      {"u.sha", updaterText(Detail::Sha), "sha256 differs (expected %s, got %s)", true},
      {"u.unreadable", updaterText(Detail::Unreadable), "version information unreadable: %s", true},
      {"u.responseTooLarge", updaterText(Detail::ResponseTooLarge), "response too large", true},
      {"u.sigFormat", updaterText(Detail::SigFormat), "the signature's format is wrong", true},
      {"u.sigMismatch", updaterText(Detail::SigMismatch), "the signature does not match", true},
      {"u.sigMissing", updaterText(Detail::SigMissing), "no signature file received", true},
      {"u.emptyField", updaterText(Detail::EmptyField), "a field of latest.json is empty", true},
      {"u.expired", updaterText(Detail::Expired), "%s has expired (expires %s)", true},
      {"u.listUnreadable", updaterText(Detail::ListUnreadable), "the file list is unreadable: %s",
       true},
      {"u.noBuild", updaterText(Detail::NoBuild), "updater.json has no %s file", true},
      {"u.noTeam", updaterText(Detail::NoTeam),
       "this build does not know the macOS code-signing team ID", true},
      {"u.noApp", updaterText(Detail::NotInZip), "no %s in the zip", true},
      {"u.noExe", updaterText(Detail::NotInTarGz), "no %s in the tar.gz", true},
      {"u.exeTooLarge", updaterText(Detail::ExeTooLarge), "the executable is too large", true},
      {"u.contentDiffers", updaterText(Detail::ContentDiffers),
       "the content of %s differs from the list", true},
      {"u.objectInflate", updaterText(Detail::ObjectInflate), "could not inflate the object %s: %s",
       true},
      {"u.listSize", updaterText(Detail::ListSize), "the file list's size %s is wrong", true},
      {"u.listInflate", updaterText(Detail::ListInflate), "could not inflate the file list: %s",
       true},
      {"u.listCase", updaterText(Detail::ListCase),
       "names in the file list that differ only in letter case: %s, %s", true},
      {"u.listOther", updaterText(Detail::ListOther),
       "an entry in the file list that is neither a file nor a folder: %s (%s)", true},
      {"u.listUnsafe", updaterText(Detail::ListUnsafe), "an unsafe path in the file list: %s",
       true},
      {"u.listTwice", updaterText(Detail::ListTwice), "a name twice in the file list: %s", true},
      {"u.listEntry", updaterText(Detail::ListEntry), "a wrong entry in the file list: %s", true},
      {"u.listFolder", updaterText(Detail::ListFolder),
       "a file of the file list is also used as a folder: %s", true},
      {"u.listNoManifest", updaterText(Detail::ListNoManifest),
       "no zorvent-extension/manifest.json in the file list", true},
      {"u.theList", updaterText(Detail::TheList), "the file list", true},
      {"u.file", updaterText(Detail::TheFile), "the file %s", true},
      {"u.unpackedTooLarge", updaterText(Detail::UnpackedTooLarge),
       "the unpacked size is too large", true},
      {"u.unpackFailed", updaterText(Detail::UnpackFailed), "could not unpack %s: %s", true},
      {"u.unpack", updaterText(Detail::Unpack), "unpacking: %s", true},
      {"u.zipOpen", updaterText(Detail::ZipOpen), "could not open the zip: %s", true},
      {"u.zipRead", updaterText(Detail::ZipRead), "could not read the zip: %s", true},
      {"u.zipUnsafe", updaterText(Detail::ZipUnsafe), "an unsafe path in the zip: %s", true},
      {"u.zipLink", updaterText(Detail::ZipLink), "a symbolic link in the zip: %s", true},
      {"u.zipOutside", updaterText(Detail::ZipOutside), "a path in the zip that leads outside: %s",
       true},
      {"u.zipNotFile", updaterText(Detail::ZipNotFile),
       "an entry in the zip that is not a file: %s", true},
      {"u.zipNoManifest", updaterText(Detail::ZipNoManifest),
       "no zorvent-extension/manifest.json in the zip", true},
      {"u.noKey", updaterText(Detail::NoKey), "the release's manifest.json lacks the Zorvent key",
       true},
      {"u.otherVersion", updaterText(Detail::OtherVersion),
       "the release's version %s differs from latest.json's %s", true},
      {"u.noVersion", updaterText(Detail::NoVersion), "the release's manifest.json has no version",
       true},
      {"u.notWindows", updaterText(Detail::NotWindows), "not a Windows program: %s", true},
      {"u.notLinux", updaterText(Detail::NotLinux), "not a Linux executable", true},
      {"u.otherArch", updaterText(Detail::OtherArch),
       "the executable is not for %s (ELF machine %s)", true},
      {"u.notUniversal", updaterText(Detail::NotUniversal), "not a universal macOS executable",
       true},
      {"u.oneSlice", updaterText(Detail::OneSlice),
       "the macOS executable does not hold both arm64 and x86_64", true},
  };
  return t;
}

// A plain search from the top, so of two rows with the same key the first would win. The result
// points into the static table, or is null for a key that is not there, which ToolIn checks before
// use.
const ToolEntry* find(std::string_view key) {
  for (const ToolEntry& e : table()) {
    // Compares the whole key: "help.extension" is also the beginning of "help.extension-id", so a
    // prefix test could pick the wrong row.
    if (e.key == key) return &e;
  }
  return nullptr;
}

// A text's pieces around its places ("%s", and "%d", "%q", "%v" in the
// updater's details).
std::vector<std::string_view> pieces(std::string_view text) {
  // The result has one piece more than the text has places, so it is never empty and matchAt can
  // read p[0] at once. "wrote %s and %s" gives "wrote ", " and " and ""; "%s: OK" gives "" and ":
  // OK"; a text without places is one piece. An empty first or last piece has to be kept, since it
  // shows that the text begins or ends with a value. The pieces are views, so the text must
  // outlive them.
  std::vector<std::string_view> out;
  std::size_t from = 0;
  // Stops one short of the end, as a place needs two characters; a "%" in last position stays in
  // the last piece.
  for (std::size_t at = 0; at + 1 < text.size(); ++at) {
    const char c = text[at + 1];
    // Takes the same letters as Fill apart from "w", so a value cut out here goes back into the
    // place with the same number. Anything else after "%" belongs to the fixed text.
    if (text[at] != '%' || (c != 's' && c != 'd' && c != 'q' && c != 'v')) continue;
    out.push_back(text.substr(from, at - from));
    from = at + 2;
    ++at;
  }
  // Runs even when nothing is left after the last place, because the empty piece tells matchAt to
  // take the value up to the end of the line.
  out.push_back(text.substr(from));
  return out;
}

// Where a value may begin when a text starts with one: at the start, or
// after ": ", a line break or a bracket.
bool valueStart(std::string_view text, std::size_t i) {
  // Asked by matchAt for patterns whose first piece is empty. Such a pattern has no fixed text to
  // hold its start, so without this limit it could begin in the middle of a word. In "publish:
  // a.zip: OK" the positions allowed are 0, 9 ("a.zip") and 16 ("OK").
  if (i == 0) return true;
  const char before = text[i - 1];
  // The i >= 2 test guards text[i - 2]. A space counts when a colon stands before it, so an
  // ordinary gap between two words does not start a value.
  return before == '\n' || before == '(' || (before == ' ' && i >= 2 && text[i - 2] == ':');
}

// What one pattern found in a text: where it stopped, and the values it recovered in the order of
// the pattern's places.
struct Match {
  // Index of the first character after the match, where render goes on.
  std::size_t end;
  // Copies and not views, because render replaces each one by its translation before filling the
  // new text.
  std::vector<std::string> values;
};

// The pattern's match at i: each value the shortest run (within one line)
// up to the next piece; a last value runs to the line's end.
std::optional<Match> matchAt(std::string_view text, std::size_t i,
                             const std::vector<std::string_view>& p) {
  // The first piece decides whether the pattern can start here; a non-empty one must stand exactly
  // at i. substr shortens itself near the end of the text, so a piece that no longer fits compares
  // unequal. i must not be past the end, which render's loop condition ensures.
  if (p[0].empty() ? !valueStart(text, i) : text.substr(i, p[0].size()) != p[0]) return {};
  Match m;
  std::size_t at = i + p[0].size();
  // Piece k is the fixed text that closes the k-th value, and at is where that value begins.
  for (std::size_t k = 1; k < p.size(); ++k) {
    // find returns npos on the last line, and min turns that into the text's length. Both branches
    // below use the result as the limit that keeps a value on one line.
    const std::size_t line = std::min(text.find('\n', at), text.size());
    std::size_t end;
    if (p[k].empty()) {
      if (k + 1 != p.size()) return {};  // two values side by side: not matched
      // An empty last piece gives nothing to search for, so the value takes the rest of the line;
      // a line break after it is left for render to copy.
      end = line;
    } else {
      // Takes the first occurrence, so a value cannot contain the fixed text that follows its
      // place: in "wrote a and b and c" the first value is "a" and the second, at the end, is "b
      // and c".
      end = text.find(p[k], at);
      if (end == std::string_view::npos || end > line) return {};
    }
    // A place with nothing in it is no match. This also keeps a pattern that begins with a value
    // from matching directly on its own fixed text, such as ": OK" at the start of a message.
    if (end == at) return {};
    const std::string_view value = text.substr(at, end - at);
    // A value that leads begins at the last place one may.
    if (k == 1 && p[0].empty() &&
        (value.find(": ") != std::string_view::npos || value.find('(') != std::string_view::npos)) {
      // Without this, "%s: OK" would match "publish: a.zip: OK" from position 0 with the value
      // "publish: a.zip". Failing here lets render copy "publish: " and match at 9, where the
      // value is "a.zip". The rule is for a leading value; later ones are held in place by the
      // fixed text before them and may contain a colon or a bracket.
      return {};
    }
    m.values.emplace_back(value);
    at = end + p[k].size();
  }
  // A pattern with no places skips the loop, so its match ends right after its single piece and
  // has no values.
  m.end = at;
  return m;
}

// Walks the text from left to right and rebuilds it in out. Where a pattern of the chosen
// direction matches, the matched part is replaced whole; elsewhere one byte is copied, so text
// that no pattern knows comes out unchanged. Towards English, "파일 목록을 읽지 못함: 파일이 너무 큼" matches
// u.listUnreadable with the value "파일이 너무 큼", which itself becomes "file too large", and the
// result is "the file list is unreadable: file too large".
std::string render(std::string_view text, bool toKorean, int depth) {
  // A table row made ready for one direction: the text to look for, cut into pieces, and the text
  // to put in its place.
  struct Pattern {
    std::vector<std::string_view> from;
    std::string_view to;
    // Bytes of fixed text in from, places not counted; the higher it is, the more specific the
    // pattern.
    std::size_t weight;
  };
  // The lists are made once, on the first call, and then shared by later calls and by the
  // recursion. The table they come from does not change, so they stay in step with it, and their
  // views into its texts stay valid.
  static const auto patterns = [] {
    // Index 0 holds the patterns towards English, index 1 those towards Korean; the choice by
    // toKorean below relies on this order.
    std::vector<Pattern> both[2];
    for (const ToolEntry& e : table()) {
      for (int k = 0; k < 2; ++k) {
        const bool korean = k == 1;
        // English shows the updater's details in English; Korean the
        // toolkit's own words in Korean.
        if (e.updater == korean || e.key.starts_with("help.")) continue;
        // The pattern is the text in the language being left, the replacement the one in the
        // language being entered. As the "help." rows are left out, a help page is had in Korean
        // by asking ToolIn for its key, not by passing the English page to Said.
        Pattern p{pieces(korean ? e.en : e.ko), korean ? e.ko : e.en, 0};
        // size() counts bytes, so a Korean syllable weighs three and a Latin letter one. Weights
        // are compared within one list, whose patterns share a language.
        for (auto piece : p.from) p.weight += piece.size();
        both[k].push_back(p);
      }
    }
    for (auto& list : both) {
      // The first match wins, so the pattern with more fixed text must come first. "파일이 너무 큼(%d)"
      // weighs 22 and "파일이 너무 큼" 20; in the other order "파일이 너무 큼(900)" would turn into "file too
      // large(900)", its bracket merely copied, in place of "file too large (900)". The stable
      // sort keeps the table's order among equal weights.
      std::stable_sort(list.begin(), list.end(),
                       [](const Pattern& a, const Pattern& b) { return a.weight > b.weight; });
    }
    return std::array<std::vector<Pattern>, 2>{both[0], both[1]};
  }();
  const auto& list = patterns[toKorean ? 1 : 0];
  std::string out;
  // The loop header has no step: the body moves i itself, to the end of a match or by one byte.
  for (std::size_t i = 0; i < text.size();) {
    bool matched = false;
    // Bounds the recursion over nested values. Depths 0 to 7 look for patterns, and at depth 8 the
    // text is copied as it stands, so a deeply nested message keeps its innermost part
    // untranslated but loses nothing.
    if (depth < 8) {
      for (const Pattern& p : list) {
        auto m = matchAt(text, i, p.from);
        if (!m) continue;
        // A value can be a composed text of its own, such as the cause after a colon, so it is
        // translated before it is put in. Its first character is index 0 of the new call, which
        // valueStart accepts, whatever stood before it in the whole text.
        for (std::string& v : m->values) v = render(v, toKorean, depth + 1);
        // A value cut from a "%q" place still has the quotes it got when the message was composed.
        // The English texts of the updater's rows use "%s", which inserts it as it is and avoids
        // quoting it a second time.
        out += Fill(p.to, m->values);
        // Continues after the matched part of the source, so the replacement is not searched again
        // and cannot set off another pattern.
        i = m->end;
        matched = true;
        break;
      }
    }
    // One byte at a time still leaves UTF-8 whole, since the next rounds copy the rest of the
    // character. A pattern cannot begin inside one: its first piece starts with a full character,
    // and a leading value needs the start of the text or an ASCII character before it.
    if (!matched) out += text[i++];
  }
  return out;
}

}  // namespace

// Gives the English text, the form from which Said can later make the Korean one, as its patterns
// look for exactly this wording.
std::string Tool(std::string_view key, const std::vector<std::string>& args) {
  return ToolIn(Lang::En, key, args);
}

// "wroteTwo" with {"a", "b"} gives "wrote a and b", or "a 와 b 를 씀" in Korean. A language other
// than Korean means English.
std::string ToolIn(Lang lang, std::string_view key, const std::vector<std::string>& args) {
  const ToolEntry* e = find(key);
  // An unknown key is no failure: the key itself is returned and args are dropped, so a mistyped
  // key shows up in the output.
  if (e == nullptr) return std::string(key);
  // For updater rows the two languages can treat a value differently: u.listUnsafe has "%q" in
  // Korean, which Fill quotes, and "%s" in English, which it does not, so a caller that wants
  // quotes in English has to pass them in the value.
  return Fill(lang == Lang::Ko ? e->ko : e->en, args);
}

// Translates by wording alone, as the text carries no keys. With Korean asked for, "wrote a.zip"
// becomes "a.zip 를 씀" and Korean details stay; with English asked for, the toolkit's wording stays
// and the updater's details are replaced. An empty text comes back empty.
std::string Said(Lang lang, std::string_view text) {
  return render(text, lang == Lang::Ko, 0);
}

// Hands out the table itself by constant reference, with the "help." and updater rows included and
// in the order that find searches.
const std::vector<ToolEntry>& ToolTable() {
  return table();
}

}  // namespace zorvent::ui
