/*
 * Checks how a background updater is registered with launchd, systemd and the Windows Task
 * Scheduler, without touching the host's own scheduler. Fake holds a Scheduler with a fixed clock,
 * user and home; its program calls and sleeps land in vectors, while its file writes really happen
 * inside a temporary home. A test sets env and outcome first, calls Enable, Disable or Enabled,
 * then compares the recorded command lines and the files left on disk. The rendering tests compare
 * whole texts, and the last two tests run real programs and real file operations.
 */
#include "schedule/schedule.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <map>

#include "support/tempdir.h"

namespace zorvent::schedule {
namespace {

using namespace internal;

using testing::Exists;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// A scheduler whose programs and sleeps are recorded, not run.
struct Fake {
  // Declared before s, so the folder outlives the scheduler when the members are destroyed in
  // reverse order.
  TempDir home;
  // Stands in for the process environment. A name that is not listed reads as an empty string, so
  // unset and empty look the same to the scheduler.
  std::map<std::string, std::string> env;
  // One line per call, in order, with each argument in brackets, such as "systemctl [--user]
  // [daemon-reload]". The brackets tell one argument with a space from two arguments.
  std::vector<std::string> calls;
  // The requested sleeps in milliseconds. Nothing really waits, so the retry tests finish at once.
  std::vector<long> waits;
  // How each program call ends, by call number from 1; success when absent.
  std::function<Result<void>(int, const std::string&)> outcome;
  // Its callbacks capture this Fake, so the Fake must stay where it was built; the callbacks of a
  // copy would still write to the first object.
  Scheduler s;

  explicit Fake(const std::string& os) {
    s.OS = os;
    s.Home = home.path();
    s.Getenv = [this](std::string_view name) {
      auto it = env.find(std::string(name));
      return it == env.end() ? std::string() : it->second;
    };
    s.UID = 501;
    s.User = "kim";
    s.Now = [] {
      // This is 2025-06-15 15:06:40 UTC. A fixed time lets a rendered start time be compared
      // exactly.
      return std::chrono::system_clock::time_point(std::chrono::seconds(1'750'000'000));
    };
    s.Exec = [this](const std::string& program, const std::vector<std::string>& args) {
      std::string line = program;
      for (const auto& a : args) line += " [" + a + "]";
      // Recorded before outcome is asked, so calls.size() is already the number of the current
      // call, and a failing call is listed too.
      calls.push_back(line);
      return outcome ? outcome(int(calls.size()), line) : Ok();
    };
    s.Sleep = [this](std::chrono::milliseconds d) { waits.push_back(long(d.count())); };
    s.Files = &file::OS();
  }
};

TEST(Render, LaunchAgent) {
  // Shows both ways of escaping: &, < and > become named entities, while the double and single
  // quotes become the numeric &#34; and &#39;. The interval is in seconds: 21600 is 6 hours, the
  // same period the systemd timer uses.
  const std::string want =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n"
      "\t<key>Label</key>\n"
      "\t<string>com.zorvent.updater</string>\n"
      "\t<key>ProgramArguments</key>\n"
      "\t<array>\n"
      "\t\t<string>/Users/A &amp; B/&lt;x&gt;/&#34;q&#39;/zorvent-updater</string>\n"
      "\t\t<string>--background</string>\n"
      "\t</array>\n"
      "\t<key>RunAtLoad</key>\n"
      "\t<true/>\n"
      "\t<key>StartInterval</key>\n"
      "\t<integer>21600</integer>\n"
      "\t<key>StandardOutPath</key>\n"
      "\t<string>/L&amp;g/launchd.log</string>\n"
      "\t<key>StandardErrorPath</key>\n"
      "\t<string>/L&amp;g/launchd.log</string>\n"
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
  // The log path has its own & to show that both arguments are escaped, and it appears twice, for
  // standard output and standard error.
  EXPECT_EQ(RenderLaunchd("/Users/A & B/<x>/\"q'/zorvent-updater", "/L&g/launchd.log"), want);
  // Empty arguments leave only the fixed text, so this pins the length of the template itself.
  EXPECT_EQ(RenderLaunchd("", "").size(), 709u);
}

TEST(Render, SystemdUnits) {
  EXPECT_EQ(RenderSystemd("/home/kim/.local/share/zorvent/updater/zorvent-updater"),
            "[Unit]\nDescription=Zorvent extension updater\n\n[Service]\nType=oneshot\n"
            "ExecStart=\"/home/kim/.local/share/zorvent/updater/zorvent-updater\" --background\n"
            "Nice=10\n");
  // systemd reads % as the start of a specifier, so it is doubled; the quote and the backslash
  // each get a backslash. The outer quotes keep a path with spaces one word.
  EXPECT_EQ(RenderSystemd("/a b/100%/say \"hi\"/back\\slash"),
            "[Unit]\nDescription=Zorvent extension updater\n\n[Service]\nType=oneshot\n"
            "ExecStart=\"/a b/100%%/say \\\"hi\\\"/back\\\\slash\" --background\nNice=10\n");
  const std::string plain = "/opt/zorvent-updater";
  // A path without special characters is copied unchanged: 103 fixed bytes plus the 20 of this
  // path make 123.
  EXPECT_EQ(RenderSystemd(plain).size(), 103 + plain.size());
  EXPECT_EQ(std::string(kTimerText),
            "[Unit]\nDescription=Zorvent extension updater (every 6 hours)\n\n[Timer]\n"
            "OnBootSec=2min\nOnUnitActiveSec=6h\nRandomizedDelaySec=30min\nPersistent=true\n\n"
            "[Install]\nWantedBy=timers.target\n");
  EXPECT_EQ(std::string(kTimerText).size(), 179u);
  // The input is two characters, a backslash and a quote. Each gains one backslash and the outer
  // quotes are added, which makes six characters. Escaping the quote first and the backslash
  // second would double the backslash just added.
  EXPECT_EQ(systemdQuote("\\\""), "\"\\\\\\\"\"") << "added backslashes are not doubled again";
}

// Sets the process's zone for one test.
struct Zone {
  explicit Zone(const char* tz) {
    // Copied into a string at once, because the pointer from getenv may no longer be valid after
    // setenv.
    if (const char* old = getenv("TZ")) saved = old;
    setenv("TZ", tz, 1);
    // Makes the C library read TZ again; changing the variable alone need not affect later
    // conversions to local time.
    tzset();
  }
  // Runs even when a failed ASSERT leaves the test early, so later tests in the process get the
  // old zone back.
  ~Zone() {
    if (saved) {
      setenv("TZ", saved->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  // Empty when TZ was not set at all. That differs from a TZ set to an empty string, so the
  // destructor removes the variable in this case.
  std::optional<std::string> saved;
};

TEST(Render, WindowsTask) {
  // POSIX zone strings count westward, so KST-9 is nine hours ahead of UTC. 15:06:40 on 15 June
  // becomes 00:06:40 on 16 June, so a start time rendered in UTC would show the wrong day as well
  // as the wrong hour.
  Zone kst("KST-9");
  const auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1'750'000'000));
  // The declaration names UTF-16 although this string is not yet in that encoding; the Enable test
  // below checks that the task file holds the converted bytes.
  const std::string want =
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
      "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n"
      "  <RegistrationInfo>\n"
      "    <Author>Zorvent</Author>\n"
      "    <Description>Zorvent extension updater</Description>\n"
      "    <URI>\\Zorvent Updater</URI>\n"
      "  </RegistrationInfo>\n"
      "  <Triggers>\n"
      "    <LogonTrigger>\n"
      "      <Enabled>true</Enabled>\n"
      "      <UserId>DOMAIN\\kim &amp; co</UserId>\n"
      "    </LogonTrigger>\n"
      "    <TimeTrigger>\n"
      "      <Repetition>\n"
      "        <Interval>PT6H</Interval>\n"
      "        <StopAtDurationEnd>false</StopAtDurationEnd>\n"
      "      </Repetition>\n"
      "      <StartBoundary>2025-06-16T00:06:40</StartBoundary>\n"
      "      <Enabled>true</Enabled>\n"
      "    </TimeTrigger>\n"
      "  </Triggers>\n"
      "  <Principals>\n"
      "    <Principal id=\"Author\">\n"
      "      <UserId>DOMAIN\\kim &amp; co</UserId>\n"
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
      "      <Command>\"C:\\Users\\kim &lt;x&gt;\\ZorventUpdater.exe\"</Command>\n"
      "      <Arguments>--background</Arguments>\n"
      "    </Exec>\n"
      "  </Actions>\n"
      "</Task>\n";
  EXPECT_EQ(RenderWindowsTask("C:\\Users\\kim <x>\\ZorventUpdater.exe", "DOMAIN\\kim & co", now),
            want);
  // The 1715 bytes are the fixed text without the 19 of the time and the 15 of the task name; with
  // them the total is 1749.
  EXPECT_EQ(
      RenderWindowsTask("", "", now).size(),
      1715u + std::string("2025-06-16T00:06:40").size() + std::string("Zorvent Updater").size());
}

TEST(Render, Encodings) {
  // Tab, newline and carriage return become character references. The control character 0x01, the
  // invalid byte 0xff and U+FFFE, which XML does not allow, each become U+FFFD.
  EXPECT_EQ(xmlEsc("a\tb\nc\rd\x01\xff\xef\xbf\xbe한"),
            "a&#x9;b&#xA;c&#xD;d\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd한");
  // The length is given because the expected bytes contain zeros, where a plain C string would
  // end.
  EXPECT_EQ(utf16LE("<a"), std::string("\xFF\xFE<\0a\0", 6));
  // U+D55C is stored low byte first, as 5C D5.
  EXPECT_EQ(utf16LE("한"), std::string("\xFF\xFE\x5C\xD5", 4));
  // U+1F600 does not fit in 16 bits, so it becomes the surrogate pair D83D DE00.
  EXPECT_EQ(utf16LE("\xF0\x9F\x98\x80"), std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6));
  EXPECT_EQ(utf16LE("\xff"), std::string("\xFF\xFE\xFD\xFF", 4));
  // Empty input still yields the byte order mark.
  EXPECT_EQ(utf16LE(""), "\xFF\xFE");
}

TEST(MacAgent, BootoutThenBootstrapWithRetries) {
  {
    Fake f("darwin");
    f.outcome = [](int n, const std::string&) -> Result<void> {
      // Call 1 is the bootout, so calls 2 and 3 are the first two bootstrap attempts; the third
      // attempt, call 4, succeeds.
      return n == 2 || n == 3 ? Result<void>(Error::Text("launchctl bootstrap: exit status 5 busy"))
                              : Ok();
    };
    ASSERT_TRUE(f.s.Enable("/x/zorvent-updater").ok());
    const std::string plist = f.home / "Library/LaunchAgents/com.zorvent.updater.plist";
    EXPECT_EQ(f.calls,
              (std::vector<std::string>{"/bin/launchctl [bootout] [gui/501/com.zorvent.updater]",
                                        "/bin/launchctl [bootstrap] [gui/501] [" + plist + "]",
                                        "/bin/launchctl [bootstrap] [gui/501] [" + plist + "]",
                                        "/bin/launchctl [bootstrap] [gui/501] [" + plist + "]"}));
    EXPECT_EQ(f.waits, (std::vector<long>{500, 1000}));
    EXPECT_EQ(ReadFile(plist),
              RenderLaunchd("/x/zorvent-updater",
                            f.home / "Library/Application Support/Zorvent/launchd.log"));
    EXPECT_TRUE(f.s.Enabled());
  }
  {
    Fake f("darwin");
    f.outcome = [](int n, const std::string&) -> Result<void> {
      // Numbers the errors by bootstrap attempt: call 4 gives "attempt 3", so the check below
      // shows that the last error is the one returned.
      return n == 1 ? Ok() : Result<void>(Error::Text("attempt " + std::to_string(n - 1)));
    };
    auto r = f.s.Enable("/x/zorvent-updater");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "attempt 3");
    EXPECT_EQ(f.calls.size(), 4u);
    // The wait grows by 500 ms per refused attempt and also follows the third and last one.
    EXPECT_EQ(f.waits, (std::vector<long>{500, 1000, 1500}));
    EXPECT_FALSE(f.s.Enabled()) << "the agent file is removed after the last attempt";
  }
  {
    Fake f("darwin");
    f.outcome = [](int, const std::string&) -> Result<void> { return Error::Text("not loaded"); };
    EXPECT_TRUE(f.s.Disable().ok()) << "nothing registered: bootout fails, no file, success";
    EXPECT_EQ(f.calls,
              std::vector<std::string>{"/bin/launchctl [bootout] [gui/501/com.zorvent.updater]"});
  }
}

TEST(SystemdTimer, EnableAndDisable) {
  {
    Fake f("linux");
    ASSERT_TRUE(f.s.Enable("/home/kim/my apps/zorvent-updater").ok());
    const std::string dir = f.home / ".config/systemd/user";
    EXPECT_EQ(f.calls, (std::vector<std::string>{
                           "systemctl [--user] [daemon-reload]",
                           "systemctl [--user] [enable] [--now] [zorvent-updater.timer]"}));
    // Both units are written but only the timer is enabled; a timer starts the service of the same
    // name by default.
    EXPECT_EQ(ReadFile(dir + "/zorvent-updater.service"),
              RenderSystemd("/home/kim/my apps/zorvent-updater"));
    EXPECT_EQ(ReadFile(dir + "/zorvent-updater.timer"), kTimerText);
    struct stat st {};
    ASSERT_EQ(::stat((dir + "/zorvent-updater.timer").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_TRUE(f.s.Enabled());

    f.calls.clear();
    ASSERT_TRUE(f.s.Disable().ok());
    // The timer is stopped while its unit is still known, and the final reload makes the user
    // manager drop the deleted files.
    EXPECT_EQ(f.calls, (std::vector<std::string>{
                           "systemctl [--user] [disable] [--now] [zorvent-updater.timer]",
                           "systemctl [--user] [daemon-reload]"}));
    EXPECT_FALSE(Exists(dir + "/zorvent-updater.timer"));
    EXPECT_FALSE(Exists(dir + "/zorvent-updater.service"));
    EXPECT_FALSE(f.s.Enabled());
  }
  // Refuses the reload first, then the enable. Either way Enable stops at that call, makes no
  // further one, and leaves neither unit file behind.
  for (int failing : {1, 2}) {
    Fake f("linux");
    // A set XDG_CONFIG_HOME replaces .config under the home folder.
    f.env["XDG_CONFIG_HOME"] = f.home / "cfg";
    f.outcome = [failing](int n, const std::string& line) -> Result<void> {
      return n == failing ? Result<void>(Error::Text(line + " failed")) : Ok();
    };
    auto r = f.s.Enable("/x");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(f.calls.size(), std::size_t(failing));
    EXPECT_FALSE(Exists(f.home / "cfg/systemd/user/zorvent-updater.timer"));
    EXPECT_FALSE(Exists(f.home / "cfg/systemd/user/zorvent-updater.service"));
  }
  {
    Fake f("linux");  // the timer file cannot be removed: the reload still runs
    const std::string dir = f.home / ".config/systemd/user";
    // A folder with a file in it takes the timer's name, so the removal fails. Disable then keeps
    // the service file and returns an error.
    WriteFile(dir + "/zorvent-updater.timer/blocker", "x");
    WriteFile(dir + "/zorvent-updater.service", "x");
    auto r = f.s.Disable();
    EXPECT_FALSE(r.ok());
    EXPECT_TRUE(Exists(dir + "/zorvent-updater.service"));
    EXPECT_EQ(f.calls.back(), "systemctl [--user] [daemon-reload]");
  }
}

TEST(WindowsTask, CreateQueryDelete) {
  Zone utc("UTC0");
  {
    Fake f("windows");
    f.env["LOCALAPPDATA"] = f.home / "lad";
    std::string xmlSeen;
    // Enable deletes the definition before it returns, so its bytes have to be read while the
    // /Create call is being made.
    f.outcome = [&](int, const std::string& line) -> Result<void> {
      const std::string xml = f.home / "lad/Zorvent/Updater/task.xml";
      if (line.find("/Create") != std::string::npos) xmlSeen = ReadFile(xml);
      return Ok();
    };
    ASSERT_TRUE(f.s.Enable("C:\\Z\\ZorventUpdater.exe").ok());
    const std::string xml = f.home / "lad/Zorvent/Updater/task.xml";
    // With SystemRoot empty, the tool is looked for under C:\Windows.
    EXPECT_EQ(f.calls, std::vector<std::string>{"C:\\Windows/System32/schtasks.exe [/Create] [/F] "
                                                "[/TN] [Zorvent Updater] [/XML] [" +
                                                xml + "]"});
    EXPECT_EQ(xmlSeen.substr(0, 4), std::string("\xFF\xFE<\0", 4));
    EXPECT_EQ(xmlSeen, utf16LE(RenderWindowsTask("C:\\Z\\ZorventUpdater.exe", "kim", f.s.Now())));
    EXPECT_FALSE(Exists(xml)) << "the definition file is gone afterwards";
  }
  {
    Fake f("windows");
    f.env["SystemRoot"] = "D:\\Win";
    f.outcome = [](int, const std::string&) -> Result<void> { return Error::Text("denied"); };
    EXPECT_FALSE(f.s.Enable("C:\\x.exe").ok());
    // With LOCALAPPDATA empty, the definition goes under AppData/Local in the home folder; it is
    // removed after a failed create as well.
    EXPECT_FALSE(Exists(f.home / "AppData/Local/Zorvent/Updater/task.xml"));
    // rfind with position 0 matches only at the start, so this compares just the beginning of the
    // command line.
    EXPECT_EQ(f.calls[0].rfind("D:\\Win/System32/schtasks.exe [/Create]", 0), 0u);
    f.calls.clear();
    EXPECT_TRUE(f.s.Disable().ok()) << "a failing query means not registered";
    EXPECT_EQ(f.calls, std::vector<std::string>{
                           "D:\\Win/System32/schtasks.exe [/Query] [/TN] [Zorvent Updater]"});
  }
  {
    Fake f("windows");
    f.outcome = [](int n, const std::string&) -> Result<void> {
      // Call 1, the query, succeeds, so the task counts as registered. Call 2 is the delete, and
      // its error reaches the caller.
      return n == 2 ? Result<void>(Error::Text("delete failed")) : Ok();
    };
    auto r = f.s.Disable();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "delete failed");
    EXPECT_EQ(f.calls[1],
              "C:\\Windows/System32/schtasks.exe [/Delete] [/F] [/TN] [Zorvent Updater]");
  }
}

TEST(Dispatch, UnsupportedSystems) {
  // Names are compared exactly, so "Linux" with a capital is as unknown as "freebsd". Enable names
  // the system in its error, while Disable succeeds because nothing can be registered there.
  for (const char* os : {"freebsd", "Linux", ""}) {
    Fake f(os);
    auto r = f.s.Enable("/x");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), std::string("자동 업데이트를 지원하지 않는 운영체제 ") + os);
    EXPECT_TRUE(f.s.Disable().ok());
    EXPECT_FALSE(f.s.Enabled());
    EXPECT_TRUE(f.calls.empty());
  }
}

TEST(Run, RealPrograms) {
  // Prints 1000 characters and fails, to show that the error keeps only 300 of them.
  auto failed = RunProgram("/bin/sh", {"-c", "head -c 1000 /dev/zero | tr '\\0' x; exit 1"});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(
      failed.error().text(),
      "sh -c head -c 1000 /dev/zero | tr '\\0' x; exit 1: exit status 1 " + std::string(300, 'x'));
  EXPECT_FALSE(failed.error().is(Kind::Write));
  auto missing = RunProgram("zorvent-no-such-tool", {"--user", "x"});
  ASSERT_FALSE(missing.ok());
  // The space at the end comes before the program's output, which is empty because nothing ran.
  EXPECT_EQ(missing.error().text(),
            "zorvent-no-such-tool --user x: \"zorvent-no-such-tool\": no such program on the "
            "search path ($PATH) ");
  EXPECT_TRUE(RunProgram("/bin/true", {}).ok());
}

TEST(Files, WriteAndRemove) {
  TempDir dir;
  // The folders a and a/b do not exist yet; writeFile creates them.
  ASSERT_TRUE(writeFile(dir / "a/b/c.txt", "hello", file::OS()).ok());
  EXPECT_EQ(ReadFile(dir / "a/b/c.txt"), "hello");
  ASSERT_EQ(::chmod((dir / "a/b/c.txt").c_str(), 0600), 0);
  ASSERT_TRUE(writeFile(dir / "a/b/c.txt", "x", file::OS()).ok());
  struct stat st {};
  ASSERT_EQ(::stat((dir / "a/b/c.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "an existing file keeps its mode";
  EXPECT_TRUE(removeIfExists(dir / "a/b/c.txt", file::OS()).ok());
  // The file is already gone, and that counts as success.
  EXPECT_TRUE(removeIfExists(dir / "a/b/c.txt", file::OS()).ok());
  WriteFile(dir / "full/x", "x");
  // A folder that is not empty cannot be removed, and unlike an absent file this is reported.
  // fileExists is true for a folder too.
  EXPECT_FALSE(removeIfExists(dir / "full", file::OS()).ok());
  EXPECT_TRUE(fileExists(dir / "full", file::OS()));
}

}  // namespace
}  // namespace zorvent::schedule
