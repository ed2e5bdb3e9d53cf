// Switching automatic updates with the real executable: the installed copy,
// the systemd user units and the status files, with a stand-in systemctl
// first on PATH that records what it is asked.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "e2e/user.h"
#include "state/status.h"
#include "support/signer.h"

namespace zorvent::e2e {
namespace {

using ::zorvent::testing::Exists;
using ::zorvent::testing::ReadFile;
using ::zorvent::testing::Sha256Hex;
using ::zorvent::testing::WriteFile;

// Puts the recording systemctl in front of the real one for each test. Tests make it fail by
// creating systemctl.fail in the home, and read back what it was asked through systemctlCalls().
class Auto : public User {
 protected:
  void SetUp() override {
    User::SetUp();
    // A skip in the base SetUp only returns from that function, so without this check the rest
    // would run on a fixture that was not set up.
    if (IsSkipped()) return;
    const std::string bin = root / "bin";
    // The call is written down before the failure check, so failed calls are recorded too. HOME is
    // expanded when the script runs, which ties the files to the home of the run that called it.
    WriteFile(bin + "/systemctl",
              "#!/bin/sh\n"
              "echo \"$*\" >> \"$HOME/systemctl.calls\"\n"
              "if [ -e \"$HOME/systemctl.fail\" ]; then\n"
              "  echo 'Failed to connect to bus: No medium found' >&2\n"
              "  exit 1\n"
              "fi\n");
    ::chmod(bin.c_str(), 0755);
    ::chmod((bin + "/systemctl").c_str(), 0755);
    path = bin + ":/usr/bin:/bin";
  }
  // Gives one element per call, in order. A missing file means systemctl was never called and
  // gives an empty list; trimming the last newline avoids an empty element at the end.
  std::vector<std::string> systemctlCalls() const {
    std::vector<std::string> out;
    auto content = file::Read(home + "/systemctl.calls");
    if (!content.ok()) return out;
    for (auto l : text::Split(text::TrimTrailingNewlines(*content), '\n')) out.emplace_back(l);
    return out;
  }
  std::string unitDir() const { return home + "/.config/systemd/user"; }
  std::string installed() const { return data() + "/zorvent-updater"; }
};

TEST_F(Auto, OnAndOff) {
  const auto withStatus = profile("Default", "1.0");
  const auto withoutStatus = profile("Profile 1", "1.1");
  // One profile starts with a full status and the other with none, to cover both changing an
  // existing file and creating a new one.
  ASSERT_TRUE(state::WriteStatus(withStatus,
                                 {.Schema = 1,
                                  .LastCheckAt = "2025-01-01T00:00:00.000Z",
                                  .LastResult = "updated",
                                  .UpdaterVersion = "1.0.0",
                                  .ExtVersion = "1.0"},
                                 file::OS())
                  .ok());
  Ran on = run({"--auto", "on"});
  EXPECT_EQ(on.code, 0) << on.out << on.err;
  EXPECT_EQ(on.out, "Automatic updates are on. Zorvent checks at login and every 6 hours.\n");
  // The installed copy must have the same bytes as the executable that was run; comparing digests
  // keeps a failure message short.
  EXPECT_EQ(Sha256Hex(ReadFile(installed())), Sha256Hex(ReadFile(ZORVENT_E2E_EXE)));
  struct stat st {};
  ASSERT_EQ(::stat(installed().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(ReadFile(unitDir() + "/zorvent-updater.service"),
            "[Unit]\nDescription=Zorvent extension updater\n\n[Service]\nType=oneshot\n"
            "ExecStart=\"" +
                installed() + "\" --background\nNice=10\n");
  EXPECT_TRUE(Exists(unitDir() + "/zorvent-updater.timer"));
  // The order matters: systemd has to reload its units before it can enable a timer that was just
  // written.
  EXPECT_EQ(systemctlCalls(),
            (std::vector<std::string>{"--user daemon-reload",
                                      "--user enable --now zorvent-updater.timer"}));
  auto kept = state::ReadStatus(withStatus, file::OS()).status;
  EXPECT_TRUE(kept.AutoUpdate);
  EXPECT_EQ(kept.LastResult, "updated") << "only autoUpdate changes";
  // The new status takes the extension's version from the profile, but its check time and result
  // stay empty because no check has been made.
  auto fresh = state::ReadStatus(withoutStatus, file::OS());
  ASSERT_TRUE(fresh.found);
  EXPECT_TRUE(fresh.status.AutoUpdate);
  EXPECT_EQ(fresh.status.LastCheckAt, "");
  EXPECT_EQ(fresh.status.LastResult, "");
  EXPECT_EQ(fresh.status.ExtVersion, "1.1");
  EXPECT_EQ(fresh.status.UpdaterVersion, consts::Version());
  EXPECT_EQ(log(), std::vector<std::string>{"자동 업데이트 켬"});

  // Covers the other spelling of the option, with "=", and a Korean locale. The log lines are
  // Korean in both runs, so the locale changes only what is printed.
  Ran off = run({"--auto=off"}, "ko_KR.UTF-8");
  EXPECT_EQ(off.code, 0) << off.out << off.err;
  EXPECT_EQ(off.out, "자동 업데이트를 껐습니다.\n");
  EXPECT_FALSE(Exists(installed()));
  EXPECT_FALSE(Exists(unitDir() + "/zorvent-updater.timer"));
  EXPECT_FALSE(Exists(unitDir() + "/zorvent-updater.service"));
  EXPECT_FALSE(state::ReadStatus(withStatus, file::OS()).status.AutoUpdate);
  EXPECT_EQ(log().back(), "자동 업데이트 끔");
  // The list keeps growing across runs: two calls from switching on, then two from switching off,
  // so index 2 is the first call of the second run.
  EXPECT_EQ(systemctlCalls().size(), 4u);
  EXPECT_EQ(systemctlCalls()[2], "--user disable --now zorvent-updater.timer");
}

TEST_F(Auto, FailingSystemctl) {
  profile("Default", "1.0");
  // Only the presence of this file counts, and it must be there before the run starts.
  WriteFile(home + "/systemctl.fail", "");
  Ran on = run({"--auto", "on"});
  EXPECT_EQ(on.code, 4);
  // The message joins the command, its exit status and what it wrote to stderr. After the failure
  // no unit files are left and nothing is logged as switched on.
  EXPECT_EQ(on.out,
            "Could not change automatic updates: systemctl --user daemon-reload: exit status 1 "
            "Failed to connect to bus: No medium found\n");
  EXPECT_FALSE(Exists(unitDir() + "/zorvent-updater.timer"));
  EXPECT_FALSE(Exists(unitDir() + "/zorvent-updater.service"));
  EXPECT_TRUE(log().empty());
}

TEST_F(Auto, TheEndOfRunQuestionTurnsThemOn) {
  // An empty line takes the default, which is yes, so both answers must have the same effect.
  for (const std::string answer : {"\n", "y\n"}) {
    serve("2.0");
    const auto ext = profile("Default", "1.0");
    Ran r = run({}, "en_US.UTF-8", answer);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(kAskAutoOn + "Automatic updates are on."), std::string::npos) << r.out;
    EXPECT_TRUE(Exists(unitDir() + "/zorvent-updater.timer"));
    EXPECT_TRUE(Exists(installed()));
    EXPECT_TRUE(state::ReadStatus(ext, file::OS()).status.AutoUpdate);

    // With them on, the question offers to turn them off; "n" keeps them.
    ::zorvent::testing::Plant(ext, ::zorvent::testing::ExtensionFiles("1.0"));
    // The extension is back at 1.0, so this run again has an update to install before it asks.
    // Here the default is no.
    Ran again = run({}, "en_US.UTF-8", "n\n");
    EXPECT_EQ(again.code, 0);
    EXPECT_NE(again.out.find("Automatic updates are on. Turn them off? (y/N) "), std::string::npos);
    EXPECT_TRUE(Exists(unitDir() + "/zorvent-updater.timer"));
    // The next pass expects the question that offers to turn updates on, so they have to be off
    // again and the release server gone before it calls serve().
    ASSERT_EQ(run({"--auto", "off"}).code, 0);
    release.reset();
  }
}

}  // namespace
}  // namespace zorvent::e2e
