// The last mile in a real browser: Debian's headless Chromium, run by an
// unprivileged user with developer mode on, runs an unpacked extension that
// carries the reload helper zorvent-release init writes. The real updater
// finds the folder through the browser's own profile, updates it and rolls it
// back; the version the browser runs is read over the DevTools protocol, and
// must follow within the time the updater's message promises.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "base/platform/process.h"
#include "base/text.h"
#include "e2e/user.h"
#include "support/devtools.h"
#include "support/paths.h"

namespace zorvent::e2e {
namespace {

using ::zorvent::testing::ReadFile;
using ::zorvent::testing::WriteFile;
using Clock = std::chrono::steady_clock;

const std::string kChromium = "/usr/bin/chromium";

// The extension's RSA public key, whose identifier and identity fragment the
// test build carries: with it in manifest.json the browser gives the folder
// the identifier the updater looks for.
const std::string kExtensionKey =
    "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEAtfoL84evo0qX2cGlk+3SZ02t+AuazdxL3P/bQPf/"
    "mpXFPBA2BHXK0auu2le0jvj4SlHHPr3y5L7xrG25qySEVrYJcoW/"
    "Fh1ur3V82l9BPzD9xOdL6J7NZgAUQwquxbEgfRc4KfPEVLjQgy6KhPg+ifDKOATz5YUEDz06ojie16Hrw6u+"
    "wa54tBqkTDVX+J1n3GL3SIbaseVhN6MdpMnnCFQwJNBa7ymOt4aLLflxNSNMPRE4x6oU95lUnZD1/nLLt1rIYuj3scrX/"
    "ymig1b4XLCWqkIDNzLw/TlndJuvoIhLi/jl/SwcLgb6/eFCezODURVQhnyrWNbFszbqU5ctKwIDAQAB";

// The message's promise: "The extension reloads within 20 seconds."
constexpr auto kPromised = std::chrono::seconds(20);
// Longer than a browser lets an idle extension service worker run (30 s).
constexpr auto kIdle = std::chrono::seconds(35);

// The browser, started as "nobody" in a process group of its own, ended with
// that group when the test ends.
class Browser {
 public:
  Browser(const std::string& home, const std::string& profile, const std::string& extension,
          const std::string& logFile) {
    const std::vector<std::string> args{kChromium,
                                        "--headless",
                                        "--no-first-run",
                                        "--no-default-browser-check",
                                        "--disable-gpu",
                                        "--password-store=basic",
                                        "--user-data-dir=" + profile,
                                        "--remote-debugging-address=127.0.0.1",
                                        "--remote-debugging-port=0",
                                        "--load-extension=" + extension,
                                        "about:blank"};
    const std::vector<std::string> env{"HOME=" + home, "PATH=/usr/bin:/bin", "LANG=en_US.UTF-8"};
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    const int log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      if (log >= 0) {
        ::dup2(log, 1);
        ::dup2(log, 2);
      }
      if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
        ::_exit(127);
      ::execve(kChromium.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    if (log >= 0) ::close(log);
    if (pid_ > 0) ::setpgid(pid_, pid_);
  }
  ~Browser() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        ::kill(-pid_, SIGKILL);  // helpers the browser left
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  bool started() const { return pid_ > 0; }
  bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_ = -1;
};

class ChromiumUser : public User {
 protected:
  void SetUp() override {
    if (::access(kChromium.c_str(), X_OK) != 0) {
      GTEST_SKIP() << kChromium
                   << " is not installed: this test runs Debian's chromium (make deps installs it)";
    }
    User::SetUp();
    if (IsSkipped()) return;
    process::Output made = process::Run(
        ZORVENT_RELEASE_EXE, {"init", root / "maker", "--base-url", "https://zorvent.app",
                              "--download-host", "dl.zorvent.app"});
    ASSERT_FALSE(made.err) << made.combined;
    initSaid = made.combined;
    helper = ReadFile(root / "maker/zorvent-reload.js");
  }

  // The sample extension at a version, with the helper added as init says.
  ::zorvent::testing::Files extension(const std::string& version) const {
    return {
        {"manifest.json", R"({"manifest_version":3,"name":"Zorvent","version":")" + version +
                              R"(","key":")" + kExtensionKey +
                              R"(","background":{"service_worker":"background.js"},)"
                              R"("permissions":["alarms"]})"},
        {"background.js", "importScripts(\"zorvent-reload.js\");\n// background " + version + "\n"},
        {"zorvent-reload.js", helper}};
  }

  std::string initSaid, helper;
};

// How long until the browser runs version (nothing when it does not within
// limit), polling the extension's service worker.
std::optional<Clock::duration> until(::zorvent::testing::DevTools& dt, const std::string& version,
                                     Clock::duration limit, std::string& seen) {
  const auto start = Clock::now();
  const std::string worker = "chrome-extension://" + kID + "/";
  while (Clock::now() - start < limit) {
    if (auto v = dt.EvaluateInWorker(worker, "chrome.runtime.getManifest().version")) {
      seen = *v;
      if (*v == version) return Clock::now() - start;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return std::nullopt;
}

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

// The sample extension at 1.0 in a folder, loaded unpacked into a browser
// whose profile has developer mode as given, and a DevTools connection to
// it once the browser runs the extension.
struct Loaded {
  std::string ext, profile;
  std::unique_ptr<Browser> browser;
  std::unique_ptr<::zorvent::testing::DevTools> dt;
};

class RealBrowser : public ChromiumUser {
 protected:
  void load(bool developerMode) {
    loaded.ext = home + "/zorvent-extension";
    loaded.profile = home + "/.config/chromium";
    ::zorvent::testing::Plant(loaded.ext, extension("1.0"));
    WriteFile(loaded.profile + "/Default/Preferences",
              std::string(R"({"extensions":{"ui":{"developer_mode":)") +
                  (developerMode ? "true" : "false") + "}}}");
    GiveAway(home);
    loaded.browser =
        std::make_unique<Browser>(home, loaded.profile, loaded.ext, root / "chromium.log");
    ASSERT_TRUE(loaded.browser->started());
    // The browser writes its DevTools port and endpoint into the profile.
    const std::string activePort = loaded.profile + "/DevToolsActivePort";
    std::vector<std::string_view> lines;
    std::string written;
    for (int i = 0; i < 600 && lines.size() != 2; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      std::error_code ec;
      if (!std::filesystem::exists(activePort, ec)) continue;
      written = ReadFile(activePort);
      lines = text::Split(text::TrimSpace(written), '\n');
    }
    ASSERT_EQ(lines.size(), 2u) << ReadFile(root / "chromium.log");
    const auto port = text::ParseInt(lines[0]);
    ASSERT_TRUE(port) << written;
    loaded.dt = std::make_unique<::zorvent::testing::DevTools>(int(*port), std::string(lines[1]));
    ASSERT_EQ(loaded.dt->error(), "");
    std::string seen;
    ASSERT_TRUE(until(*loaded.dt, "1.0", std::chrono::seconds(30), seen))
        << "the browser does not run the extension: " << seen << " " << loaded.dt->error();
    // The browser records the folder in the profile's Preferences, where the
    // updater finds it, a few seconds after it loads the extension.
    bool recorded = false;
    for (int i = 0; i < 300 && !recorded; ++i) {
      recorded = entry().value("path", "") == loaded.ext;
      if (!recorded) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(recorded) << "the profile does not record the extension's folder";
    release = std::make_unique<::zorvent::testing::ReleaseServer>(PKI(), 443, ZORVENT_E2E_KEY);
    release->Publish("2.0", extension("2.0"));
  }
  // The extension's entry in the profile's Preferences, as the browser last
  // wrote it (empty while there is none).
  nlohmann::json entry() const {
    std::error_code ec;
    const std::string prefs = loaded.profile + "/Default/Preferences";
    if (!std::filesystem::exists(prefs, ec)) return nlohmann::json::object();
    const auto doc = nlohmann::json::parse(ReadFile(prefs), nullptr, false);
    if (doc.is_discarded()) return nlohmann::json::object();
    auto e = doc.value("/extensions/settings"_json_pointer / kID, nlohmann::json::object());
    return e.is_object() ? e : nlohmann::json::object();
  }
  // The updater, run as the user runs it; it finds the folder through the
  // browser's own profile.
  void update(const std::vector<std::string>& args) {
    Ran r = run(args);
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("· " + loaded.ext + ": "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("The extension reloads within 20 seconds."), std::string::npos) << r.out;
  }
  Loaded loaded;
};

TEST_F(RealBrowser, TakesEachUpdateAndRollbackWithinThePromisedTime) {
  ASSERT_NE(kExtensionKey.find(std::string(consts::IdentityFragment())), std::string::npos);
  EXPECT_NE(initSaid.find("importScripts(\"zorvent-reload.js\");"), std::string::npos) << initSaid;
  EXPECT_NE(initSaid.find("\"permissions\": [\"alarms\"]"), std::string::npos) << initSaid;
  // Developer mode on, as users who load an unpacked extension have it.
  ASSERT_NO_FATAL_FAILURE(load(true));
  struct Step {
    std::vector<std::string> args;
    std::string version;
  } steps[] = {{{}, "2.0"}, {{"--rollback"}, "1.0"}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.version);
    // An idle browser: no session open, the worker left to the browser.
    std::this_thread::sleep_for(kIdle);
    ASSERT_TRUE(loaded.browser->running());
    ASSERT_NO_FATAL_FAILURE(update(s.args));
    std::string seen;
    const auto took = until(*loaded.dt, s.version, kPromised, seen);
    ASSERT_TRUE(took) << "still " << seen << " after " << kPromised.count() << " s";
    std::cout << "the browser ran " << s.version << " " << seconds(*took)
              << " s after the updater ended\n";
    RecordProperty("seconds_to_" + s.version, std::to_string(seconds(*took)));
  }
}

// What the README says happens without developer mode: the helper's reload
// leaves the unpacked extension switched off, so the browser runs neither
// version until the person switches it on again.
TEST_F(RealBrowser, WithoutDeveloperModeTheReloadSwitchesTheExtensionOff) {
  ASSERT_NO_FATAL_FAILURE(load(false));
  ASSERT_NO_FATAL_FAILURE(update({}));
  const std::string worker = "chrome-extension://" + kID + "/";
  std::string seen;
  EXPECT_FALSE(until(*loaded.dt, "2.0", kPromised, seen));
  EXPECT_FALSE(loaded.dt->EvaluateInWorker(worker, "chrome.runtime.getManifest().version"))
      << "the extension still runs";
  // The browser records why the extension is off in the profile (written
  // within seconds of the change).
  nlohmann::json why;
  for (int i = 0; i < 100 && why.empty(); ++i) {
    why = entry().value("disable_reasons", nlohmann::json::array());
    if (why.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_TRUE(why.is_array() && !why.empty()) << "not switched off: " << entry().dump();
}

}  // namespace
}  // namespace zorvent::e2e
