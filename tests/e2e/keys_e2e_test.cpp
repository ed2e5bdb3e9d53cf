// The real executable under key sets: a background run of the installed copy
// follows the maker's rotation, keeps the set for its user alone, and ships
// an updater build only with both signatures the set asks for.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "e2e/user.h"
#include "manifest/keyset.h"
#include "support/keysets.h"
#include "support/paths.h"
#include "support/signer.h"
#include "support/targz.h"

namespace zorvent::e2e {
namespace {

using ::zorvent::testing::ReadFile;
using ::zorvent::testing::Sha256Hex;
using ::zorvent::testing::Signer;
using ::zorvent::testing::WriteFile;

const std::string kAsset = "/downloads/zorvent-updater-9.9.9-linux-amd64.tar.gz";

class KeySets : public User {
 protected:
  void SetUp() override {
    User::SetUp();
    if (IsSkipped()) return;
    WriteFile(installed(), ReadFile(ZORVENT_E2E_EXE));
    ::chmod(installed().c_str(), 0755);
    serve("2.0");
    profile("Default", "2.0");
    // Version 2: the build's key still signs, but updater.json needs the
    // offline key too.
    manifest::KeySet v2;
    v2.version = 2;
    v2.root = ::zorvent::testing::RoleOf({&offline});
    v2.release = ::zorvent::testing::RoleOf({&release->signer});
    v2.updater = ::zorvent::testing::RoleOf({&release->signer, &offline}, 2);
    doc2 = manifest::EncodeKeySet(v2);
    ::zorvent::testing::ServeSet(release->server, "zorvent.app", 2, doc2,
                                 ::zorvent::testing::SignedBy(doc2, {&release->signer, &offline}));
  }
  // updater.json offers 9.9.9 under version 2, signed by signers.
  void offerNext(std::initializer_list<const Signer*> signers) {
    const std::string tgz =
        ::zorvent::testing::BuildTarGz({{"zorvent-updater", ReadFile(ZORVENT_E2E_NEXT_EXE)}});
    release->server.Serve("dl.zorvent.app", kAsset, tgz);
    const std::string doc =
        R"({"version":"9.9.9","files":{"linux-amd64":{"url":"https://dl.zorvent.app)" + kAsset +
        R"(","sha256":")" + Sha256Hex(tgz) + R"(","size":)" + std::to_string(tgz.size()) + "}}" +
        ::zorvent::testing::PointerMember(2, doc2) + "}";
    release->server.Serve("zorvent.app", "/downloads/updater.json", doc);
    release->server.Serve("zorvent.app", "/downloads/updater.json.sig",
                          ::zorvent::testing::SignedBy(doc, signers));
  }
  std::string installed() const { return data() + "/zorvent-updater"; }

  Signer offline;
  std::string doc2;
};

TEST_F(KeySets, OneSignatureShipsNoBuildAndTwoDo) {
  offerNext({&release->signer});
  const std::string before = Sha256Hex(ReadFile(installed()));
  Ran one = run({"--background"}, "en_US.UTF-8", "", installed());
  EXPECT_EQ(one.code, 0) << one.err;
  EXPECT_EQ(Sha256Hex(ReadFile(installed())), before);
  EXPECT_EQ(release->Requests(kAsset), 0u);
  EXPECT_EQ(log().back(),
            "업데이터 자기 업데이트 실패: verify: updater.json 의 서명이 모자람: 1개, 키 묶음 판 "
            "2 은 2개를 요구");
  // The set was sound: kept, the user's alone.
  struct stat st {};
  ASSERT_EQ(::stat((data() + "/keys.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(st.st_uid, 0u) << "written by the user who runs the updater";

  offerNext({&release->signer, &offline});
  Ran two = run({"--background"}, "en_US.UTF-8", "", installed());
  EXPECT_EQ(two.code, 0) << two.err;
  EXPECT_EQ(Sha256Hex(ReadFile(installed())), Sha256Hex(ReadFile(ZORVENT_E2E_NEXT_EXE)));
  EXPECT_EQ(log().back(), "업데이터 자기 업데이트 완료");
  EXPECT_EQ(release->Requests("/downloads/keys/2.json"), 1u) << "walked once, then held";
}

}  // namespace
}  // namespace zorvent::e2e
