// A beta channel end to end: the maker releases with the real toolkit into
// a folder a host serves, a tester opts in with --channel beta and takes the
// channel's releases (file by file, in a scheduled run too) until the default
// release passes them, while a user who never opted in stays on the default
// release, asking for nothing else.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/platform/process.h"
#include "e2e/user.h"
#include "support/paths.h"
#include "support/zip.h"

namespace zorvent::e2e {
namespace {

using ::zorvent::testing::ContentsWithoutStatus;
using ::zorvent::testing::ExtensionFiles;
using ::zorvent::testing::ReadFile;

const std::string kDL = "https://dl.zorvent.app/downloads/";
const std::string kChannelDoc = "/downloads/channels/beta/latest.json";

class Channels : public User {
 protected:
  void SetUp() override {
    User::SetUp();
    if (IsSkipped()) return;
    site = root / "site";
    served = root / "www";
    std::filesystem::create_directories(served);
    release = std::make_unique<::zorvent::testing::ReleaseServer>(PKI(), 443, ZORVENT_E2E_KEY);
    // A plain static host: whatever the served folder holds at the moment.
    release->server.Otherwise([this](const httplib::Request& req, httplib::Response& res) {
      const std::string prefix = "/downloads/", rel = req.path.substr(prefix.size());
      std::error_code ec;
      if (req.path.rfind(prefix, 0) != 0 || rel.find("..") != std::string::npos ||
          !std::filesystem::is_regular_file(served + "/" + rel, ec)) {
        res.status = 404;
        return;
      }
      res.set_content(ReadFile(served + "/" + rel), "application/octet-stream");
    });
  }

  // The maker's release of version, to the default channel or to channel;
  // then publish puts the site live.
  void releaseAs(const std::string& version, const std::string& channel = "") {
    std::vector<::zorvent::testing::ZipEntry> entries;
    for (const auto& [rel, c] : ExtensionFiles(version)) {
      entries.push_back(::zorvent::testing::File("zorvent-extension/" + rel, c));
    }
    const std::string zip = "zorvent-" + version + ".zip";
    std::filesystem::create_directories(site);
    ::zorvent::testing::WriteZip(site + "/" + zip, entries);
    std::vector<std::string> args{
        "extension", "--key", ZORVENT_E2E_KEY, "--archive",  site + "/" + zip, "--url", kDL + zip,
        "--out",     site,    "--files-url",   kDL + "files"};
    if (!channel.empty()) args.insert(args.end(), {"--channel", channel});
    for (const auto& made :
         {args, std::vector<std::string>{"publish", "--site", site, "--to", served}}) {
      process::Output o = process::Run(ZORVENT_RELEASE_KEYED_EXE, made);
      ASSERT_FALSE(o.err) << o.combined;
    }
  }

  // Moves to another user's home (made on first use).
  void as(const std::string& who) {
    home = root / who;
    std::filesystem::create_directories(home);
  }

  std::size_t asked(const std::string& url) const { return release->Requests(url); }

  std::string site, served;
};

TEST_F(Channels, ATesterTakesTheBetaWhileEveryoneElseStaysOnTheDefault) {
  releaseAs("2.0");
  releaseAs("2.1", "beta");

  as("tester");
  const std::string tester = profile("Default", "1.0");
  Ran opted = run({"--channel", "beta"});
  EXPECT_EQ(opted.code, 0) << opted.out << opted.err << ::testing::PrintToString(log());
  EXPECT_EQ(opted.out.rfind("From now on, updates come from the \"beta\" channel, or from the "
                            "default release when it is newer.\nChecking for Zorvent updates…\n",
                            0),
            0u)
      << opted.out;
  EXPECT_NE(opted.out.find("to v2.1."), std::string::npos) << opted.out;
  EXPECT_EQ(ContentsWithoutStatus(tester), ExtensionFiles("2.1"));
  EXPECT_EQ(asked("/downloads/zorvent-2.1.zip"), 0u) << "the channel's release came file by file";
  struct stat st {};
  ASSERT_EQ(::stat((data() + "/channel").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(ReadFile(data() + "/channel"), "beta\n");
  const std::string testerData = data();

  as("plain");
  const std::string plain = profile("Default", "1.0");
  const std::size_t before = release->server.Seen().size();
  Ran stays = run({});
  EXPECT_EQ(stays.code, 0) << stays.err;
  EXPECT_EQ(stays.out, "Checking for Zorvent updates…\n· " + plain +
                           ": v1.0 → v2.0\nUpdated Zorvent in 1 Chrome profile(s) to v2.0. The "
                           "extension reloads within 20 seconds.\n" +
                           kAskAutoOn);
  EXPECT_EQ(ContentsWithoutStatus(plain), ExtensionFiles("2.0"));
  const auto seen = release->server.Seen();
  for (std::size_t i = before; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].path.find("/channels/"), std::string::npos) << seen[i].path;
  }
  EXPECT_FALSE(std::filesystem::exists(data() + "/channel"));

  as("tester");
  Ran status = run({"--status"});
  EXPECT_NE(status.out.find("\nChannel: beta (the default release when it is newer)\n"),
            std::string::npos)
      << status.out;

  // The next beta reaches the tester's scheduled run.
  releaseAs("2.2", "beta");
  Ran scheduled = run({"--background"});
  EXPECT_EQ(scheduled.code, 0) << scheduled.err;
  EXPECT_EQ(ContentsWithoutStatus(tester), ExtensionFiles("2.2"));

  // The default release passes the beta: the tester converges on it.
  releaseAs("2.3");
  EXPECT_EQ(run({}).code, 0);
  EXPECT_EQ(ContentsWithoutStatus(tester), ExtensionFiles("2.3"));

  // Back to the default channel: a newer beta is no longer asked for.
  Ran back = run({"--channel", "stable"});
  EXPECT_EQ(back.code, 0) << back.err;
  EXPECT_EQ(back.out.rfind("From now on, updates come from the default release only.", 0), 0u)
      << back.out;
  EXPECT_FALSE(std::filesystem::exists(testerData + "/channel"));
  releaseAs("2.4", "beta");
  const std::size_t channelAsks = asked(kChannelDoc);
  Ran after = run({});
  EXPECT_EQ(after.code, 0) << after.out << after.err << ::testing::PrintToString(log());
  EXPECT_EQ(ContentsWithoutStatus(tester), ExtensionFiles("2.3"));
  EXPECT_EQ(asked(kChannelDoc), channelAsks);
  EXPECT_EQ(run({"--status"}).out.find("Channel:"), std::string::npos);

  // A name that is no channel is refused before anything happens.
  Ran bad = run({"--channel", "../x"});
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(bad.err.rfind("--channel takes a name of a-z, 0-9 and - of at most 32 characters "
                          "(or stable): \"../x\"\n",
                          0),
            0u)
      << bad.err;
  EXPECT_FALSE(std::filesystem::exists(testerData + "/channel"));
}

}  // namespace
}  // namespace zorvent::e2e
