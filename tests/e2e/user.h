// The fixture of the end-to-end tests: one user with a home of browser
// profiles, who runs the real executable against a release server.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/text.h"
#include "consts/consts.h"
#include "e2e/namespace.h"
#include "support/paths.h"
#include "support/release.h"
#include "support/tempdir.h"
#include "support/tree.h"

namespace zorvent::e2e {

inline const std::string kID(consts::ExtensionID());
inline const std::string kAskAutoOn = "Get updates automatically from now on? (Y/n) ";
inline const std::string kNotFound =
    "Could not find the Zorvent extension folder. Check its location under Details for Zorvent in "
    "chrome://extensions.";

inline std::string prefsFor(const std::string& path) {
  return R"({"extensions":{"settings":{")" + kID + R"(":{"path":")" + path + R"("}}}})";
}

// One user: a home with Chrome profiles, and the release server they reach.
class User : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Unavailable()) GTEST_SKIP() << *Unavailable();
    ::chmod(root.path().c_str(), 0755);
    home = root / "home";
    std::filesystem::create_directories(home);
  }

  // Starts the release server offering version.
  void serve(const std::string& version) {
    release = std::make_unique<::zorvent::testing::ReleaseServer>(PKI(), 443, ZORVENT_E2E_KEY);
    release->Publish(version, ::zorvent::testing::ExtensionFiles(version));
  }
  // An extension folder of this version recorded in a Chrome profile.
  std::string profile(const std::string& name, const std::string& version) {
    const std::string ext = home + "/extensions/" + name;
    ::zorvent::testing::Plant(ext, ::zorvent::testing::ExtensionFiles(version));
    ::zorvent::testing::WriteFile(home + "/.config/google-chrome/" + name + "/Preferences",
                                  prefsFor(ext));
    return ext;
  }
  Ran run(const std::vector<std::string>& args, const std::string& lang = "en_US.UTF-8",
          const std::string& typed = "", const std::string& exe = ZORVENT_E2E_EXE,
          ErrTo errTo = ErrTo::Pipe) {
    GiveAway(home);
    std::vector<std::string> env{"HOME=" + home, "LANG=" + lang, "PATH=" + path};
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    return RunUpdater(args, env, typed, exe, errTo);
  }
  std::string data() const { return home + "/.local/share/zorvent/updater"; }
  std::vector<std::string> log() const { return ::zorvent::testing::LogEntries(data()); }

  ::zorvent::testing::TempDir root;
  std::string home;
  std::string path = "/usr/bin:/bin";
  std::vector<std::string> extraEnv;
  std::unique_ptr<::zorvent::testing::ReleaseServer> release;
};

}  // namespace zorvent::e2e
