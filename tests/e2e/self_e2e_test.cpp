// The installed copy updates itself in a background run from a signed
// updater.json offering a newer build.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "e2e/user.h"
#include "support/paths.h"
#include "support/signer.h"
#include "support/targz.h"

namespace zorvent::e2e {
namespace {

using ::zorvent::testing::Exists;
using ::zorvent::testing::ReadFile;
using ::zorvent::testing::Sha256Hex;
using ::zorvent::testing::WriteFile;

const std::string kAsset = "/downloads/zorvent-updater-9.9.9-linux-amd64.tar.gz";

class SelfUpdate : public User {
 protected:
  void SetUp() override {
    User::SetUp();
    if (IsSkipped()) return;
    // Installed by hand here, as --auto on would: the same bytes in the data folder.
    WriteFile(installed(), ReadFile(ZORVENT_E2E_EXE));
    ::chmod(installed().c_str(), 0755);
    // Server and profile are both at 2.0, so no extension update is due and what changes in these
    // tests comes from the self-update.
    serve("2.0");
    profile("Default", "2.0");
  }
  // updater.json offers 9.9.9 as a tar.gz with the given digest text.
  void offerNext(const std::string& digest = "") {
    // The archive holds one entry, the newer build under the name zorvent-updater.
    const std::string tgz =
        ::zorvent::testing::BuildTarGz({{"zorvent-updater", ReadFile(ZORVENT_E2E_NEXT_EXE)}});
    release->server.Serve("dl.zorvent.app", kAsset, tgz);
    // An empty digest means the archive's real one. The size is right either way, so a digest
    // passed in is the one wrong thing in the offer.
    const std::string doc =
        R"({"version":"9.9.9","files":{"linux-amd64":{"url":"https://dl.zorvent.app)" + kAsset +
        R"(","sha256":")" + (digest.empty() ? Sha256Hex(tgz) : digest) + R"(","size":)" +
        std::to_string(tgz.size()) + "}}}";
    release->server.Serve("zorvent.app", "/downloads/updater.json", doc);
    // Signs the very string served above, since a signature holds for exact bytes; even a wrong
    // digest arrives properly signed.
    release->server.Serve("zorvent.app", "/downloads/updater.json.sig",
                          release->signer.SignBase64(doc));
  }
  std::string installed() const { return data() + "/zorvent-updater"; }
};

TEST_F(SelfUpdate, BackgroundRunOfTheInstalledCopyReplacesIt) {
  offerNext();
  Ran r = run({"--background"}, "en_US.UTF-8", "", installed());
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  // Digests are compared instead of the contents, so a mismatch prints two short texts and not two
  // whole executables.
  EXPECT_EQ(Sha256Hex(ReadFile(installed())), Sha256Hex(ReadFile(ZORVENT_E2E_NEXT_EXE)));
  EXPECT_EQ(log().back(), "업데이터 자기 업데이트 완료");
  Ran v = run({"--version"}, "C", "", installed());
  EXPECT_EQ(v.out, "9.9.9\n");
  EXPECT_FALSE(Exists(data() + "/self-work"));
}

TEST_F(SelfUpdate, WrongDigestLeavesTheCopyAsItWas) {
  // 64 hex digits are the right form for a SHA-256, so the offer is refused for its value and not
  // for its shape.
  offerNext(std::string(64, 'a'));
  const std::string before = ReadFile(installed());
  Ran r = run({"--background"}, "en_US.UTF-8", "", installed());
  // A failed self-update does not fail the run: the code stays 0, nothing is printed, and the log
  // alone tells of it.
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Sha256Hex(ReadFile(installed())), Sha256Hex(before));
  // rfind from position 0 gives 0 just when the line begins with this text; what follows it is
  // left open.
  EXPECT_EQ(log().back().rfind("업데이터 자기 업데이트 실패: verify: sha256 이 다름", 0), 0u)
      << log().back();
  EXPECT_FALSE(Exists(data() + "/self-work"));
}

TEST_F(SelfUpdate, OnlyTheInstalledCopyInTheBackgroundAsks) {
  offerNext();
  // The "n" declines the offer of automatic updates, so the manual run ends without switching them
  // on.
  ASSERT_EQ(run({}, "en_US.UTF-8", "n\n", installed()).code, 0);  // manual run
  ASSERT_EQ(run({"--background"}).code, 0);                       // another copy
  // Counted after both runs, so zero means that neither asked. A genuine offer was on the server,
  // so the copy below stayed the same because nobody looked.
  EXPECT_EQ(release->Requests("/downloads/updater.json"), 0u);
  EXPECT_EQ(Sha256Hex(ReadFile(installed())), Sha256Hex(ReadFile(ZORVENT_E2E_EXE)));
}

}  // namespace
}  // namespace zorvent::e2e
