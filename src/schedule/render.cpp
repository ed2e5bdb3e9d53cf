/*
 * Builds the text that registers the background run with each system's scheduler: a launchd plist,
 * a systemd service and timer, and a Windows task. Paths and names come from outside and are
 * escaped for the format they land in before being joined to fixed text. The results are plain
 * strings; the Scheduler methods write them to disk and hand them to the system tools. The Windows
 * text declares UTF-16, so it must pass through utf16LE before it is written.
 */
#include <fmt/format.h>

#include "base/text.h"
#include "base/timefmt.h"
#include "schedule/schedule.h"

namespace zorvent::schedule {

// The first run comes 2 minutes after boot and later ones 6 hours after the service was last
// activated, each delayed by a random 0 to 30 minutes. No Unit= line is needed because the timer
// and service files share their base name.
const char* const kTimerText =
    "[Unit]\n"
    "Description=Zorvent extension updater (every 6 hours)\n"
    "\n"
    "[Timer]\n"
    "OnBootSec=2min\n"
    "OnUnitActiveSec=6h\n"
    "RandomizedDelaySec=30min\n"
    "Persistent=true\n"
    "\n"
    "[Install]\n"
    "WantedBy=timers.target\n";

namespace {

// The characters XML 1.0 allows: no control characters except tab, line feed and carriage return,
// no surrogates, and neither U+FFFE nor U+FFFF.
bool inXMLRange(char32_t r) {
  return r == 0x09 || r == 0x0A || r == 0x0D || (r >= 0x20 && r <= 0xD7FF) ||
         (r >= 0xE000 && r <= 0xFFFD) || (r >= 0x10000 && r <= 0x10FFFF);
}

}  // namespace

namespace internal {

// Works rune by rune: "a&b" becomes "a&amp;b". Tab and line breaks become character references
// because a parser would otherwise turn them into spaces in attribute values. What XML cannot hold
// is replaced by U+FFFD, so one bad character does not make the whole document unreadable.
std::string xmlEsc(std::string_view s) {
  std::string out;
  while (!s.empty()) {
    text::Rune r = text::DecodeRune(s);
    const std::string_view raw = s.substr(0, r.size);
    s.remove_prefix(r.size);
    // The size tells a broken byte from a genuine U+FFFD, which takes three bytes in UTF-8 and is
    // copied through unchanged.
    const bool invalid = r.value == text::kRuneError && r.size == 1;
    switch (r.value) {
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\t':
        out += "&#x9;";
        break;
      case '\n':
        out += "&#xA;";
        break;
      case '\r':
        out += "&#xD;";
        break;
      default:
        if (invalid || !inXMLRange(r.value)) {
          text::AppendRune(out, text::kRuneError);
        } else {
          out.append(raw);
        }
    }
  }
  return out;
}

// Backslashes are doubled first; done later, that step would also double the ones added before
// quotes. Percent signs are doubled because systemd expands specifiers such as %h: /opt/50%/a"b
// becomes "/opt/50%%/a\"b".
std::string systemdQuote(std::string_view s) {
  std::string q = text::ReplaceAll(s, "\\", "\\\\");
  q = text::ReplaceAll(q, "\"", "\\\"");
  q = text::ReplaceAll(q, "%", "%%");
  return "\"" + q + "\"";
}

std::string utf16LE(std::string_view s) {
  std::string out = "\xFF\xFE";
  auto unit = [&out](char16_t u) {
    out += char(u & 0xFF);
    out += char(u >> 8);
  };
  while (!s.empty()) {
    text::Rune r = text::DecodeRune(s);
    s.remove_prefix(r.size);
    char32_t c = r.value;
    // Surrogate values and values past U+10FFFF have no UTF-16 form of their own.
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = text::kRuneError;
    // Splits into a surrogate pair: U+1F600 less 0x10000 is 0xF600, giving 0xD83D and 0xDE00,
    // written low byte first as 3D D8 00 DE.
    if (c >= 0x10000) {
      c -= 0x10000;
      unit(char16_t(0xD800 + (c >> 10)));
      unit(char16_t(0xDC00 + (c & 0x3FF)));
    } else {
      unit(char16_t(c));
    }
  }
  return out;
}

}  // namespace internal

using namespace internal;

// The Label must stay equal to kLabel, since launchctl bootout finds the agent by it. Each
// argument is its own string, so spaces in exe need no quoting. The interval of 21600 seconds is 6
// hours, as on the other systems, and RunAtLoad adds a run at each load.
std::string RenderLaunchd(std::string_view exe, std::string_view log) {
  const std::string e = xmlEsc(exe), l = xmlEsc(log);
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n"
         "<dict>\n"
         "\t<key>Label</key>\n"
         "\t<string>com.zorvent.updater</string>\n"
         "\t<key>ProgramArguments</key>\n"
         "\t<array>\n"
         "\t\t<string>" +
         e +
         "</string>\n"
         "\t\t<string>--background</string>\n"
         "\t</array>\n"
         "\t<key>RunAtLoad</key>\n"
         "\t<true/>\n"
         "\t<key>StartInterval</key>\n"
         "\t<integer>21600</integer>\n"
         "\t<key>StandardOutPath</key>\n"
         "\t<string>" +
         l +
         "</string>\n"
         "\t<key>StandardErrorPath</key>\n"
         "\t<string>" +
         l +
         "</string>\n"
         "\t<key>ProcessType</key>\n"
         "\t<string>Background</string>\n"
         "\t<key>LowPriorityIO</key>\n"
         "\t<true/>\n"
         "\t<key>AssociatedBundleIdentifiers</key>\n"
         "\t<array>\n"
         "\t\t<string>com.zorvent.updater</string>\n"
         "\t</array>\n"
         "</dict>\n"
         "</plist>\n";
}

// There is no [Install] section because the timer, not the service, is what gets enabled.
std::string RenderSystemd(std::string_view exe) {
  return "[Unit]\n"
         "Description=Zorvent extension updater\n"
         "\n"
         "[Service]\n"
         "Type=oneshot\n"
         "ExecStart=" +
         systemdQuote(exe) +
         " --background\n"
         "Nice=10\n";
}

// The start time is local and carries no offset, so the Task Scheduler reads it as local time. The
// repetition has no duration and therefore goes on without end. IgnoreNew drops a trigger that
// fires while a run is still going, and PT1H ends a run after one hour.
std::string RenderWindowsTask(std::string_view exe, std::string_view user,
                              std::chrono::system_clock::time_point now) {
  const timefmt::Civil c = timefmt::Local(now);
  const std::string start = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", c.year,
                                        c.month, c.day, c.hour, c.minute, c.second);
  const std::string u = xmlEsc(user);
  return "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
         "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n"
         "  <RegistrationInfo>\n"
         "    <Author>Zorvent</Author>\n"
         "    <Description>Zorvent extension updater</Description>\n"
         "    <URI>\\" +
         xmlEsc(kTaskName) +
         "</URI>\n"
         "  </RegistrationInfo>\n"
         "  <Triggers>\n"
         "    <LogonTrigger>\n"
         "      <Enabled>true</Enabled>\n"
         "      <UserId>" +
         u +
         "</UserId>\n"
         "    </LogonTrigger>\n"
         "    <TimeTrigger>\n"
         "      <Repetition>\n"
         "        <Interval>PT6H</Interval>\n"
         "        <StopAtDurationEnd>false</StopAtDurationEnd>\n"
         "      </Repetition>\n"
         "      <StartBoundary>" +
         start +
         "</StartBoundary>\n"
         "      <Enabled>true</Enabled>\n"
         "    </TimeTrigger>\n"
         "  </Triggers>\n"
         "  <Principals>\n"
         "    <Principal id=\"Author\">\n"
         "      <UserId>" +
         u +
         "</UserId>\n"
         "      <LogonType>InteractiveToken</LogonType>\n"
         "      <RunLevel>LeastPrivilege</RunLevel>\n"
         "    </Principal>\n"
         "  </Principals>\n"
         "  <Settings>\n"
         "    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>\n"
         "    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>\n"
         "    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>\n"
         "    <AllowHardTerminate>true</AllowHardTerminate>\n"
         "    <StartWhenAvailable>true</StartWhenAvailable>\n"
         "    <RunOnlyIfNetworkAvailable>false</RunOnlyIfNetworkAvailable>\n"
         "    <IdleSettings>\n"
         "      <StopOnIdleEnd>false</StopOnIdleEnd>\n"
         "      <RestartOnIdle>false</RestartOnIdle>\n"
         "    </IdleSettings>\n"
         "    <AllowStartOnDemand>true</AllowStartOnDemand>\n"
         "    <Enabled>true</Enabled>\n"
         "    <Hidden>false</Hidden>\n"
         "    <RunOnlyIfIdle>false</RunOnlyIfIdle>\n"
         "    <WakeToRun>false</WakeToRun>\n"
         "    <ExecutionTimeLimit>PT1H</ExecutionTimeLimit>\n"
         "    <Priority>7</Priority>\n"
         "  </Settings>\n"
         "  <Actions Context=\"Author\">\n"
         "    <Exec>\n"
         "      <Command>\"" +
         xmlEsc(exe) +
         "\"</Command>\n"
         "      <Arguments>--background</Arguments>\n"
         "    </Exec>\n"
         "  </Actions>\n"
         "</Task>\n";
}

}  // namespace zorvent::schedule
