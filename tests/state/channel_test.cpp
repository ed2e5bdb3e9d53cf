/*
 * Checks how the chosen update channel is named, stored and read back from a file called channel
 * in the data folder. WriteChannel and ReadChannel share that file, and its absence stands for
 * stable. Reading therefore has three outcomes: a name, an empty optional for the default, or an
 * error for content that is no acceptable name.
 */
#include "state/channel.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/file.h"
#include "support/matchers.h"
#include "support/tempdir.h"

namespace zorvent::state {
namespace {

using testing::Exists;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// The accepted rows are 1 to 32 lowercase letters, digits or inner hyphens. The row with a NUL
// passes its length of 5, as otherwise the string would end at "be" and be valid.
TEST(Channel, Names) {
  struct Case {
    std::string name;
    bool valid;
  } cases[] = {
      {"beta", true},
      {"stable", true},
      {"b", true},
      {"7", true},
      {"canary-2", true},
      {std::string(32, 'a'), true},
      {std::string(33, 'a'), false},
      {"", false},
      {"Beta", false},
      {"-beta", false},
      {"beta-", false},
      {"be_ta", false},
      {"be.ta", false},
      {"..", false},
      {"../x", false},
      {"a/b", false},
      {"a%2fb", false},
      {"beta ", false},
      {"beta\n", false},
      {std::string("be\0ta", 5), false},
      {"베타", false},
  };
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    EXPECT_EQ(ValidChannel(c.name), c.valid) << c.name;
  }
}

TEST(Channel, KeptOwnerOnlyAndStableRemovesIt) {
  TempDir dir;
  // The data folder does not exist yet, so reading must cope without it and the first write has to
  // make it.
  const std::string data = dir / "data", kept = data + "/channel";
  auto none = ReadChannel(data, file::OS());
  ASSERT_TRUE(none.ok()) << none.error().text();
  EXPECT_FALSE(*none) << "no file: the default channel";

  ASSERT_TRUE(WriteChannel(data, "beta", file::OS()).ok());
  EXPECT_EQ(ReadFile(kept), "beta\n");
  struct stat st {};
  ASSERT_EQ(::stat(kept.c_str(), &st), 0);
  // The mask drops the file type bits that stat returns along with the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(Exists(kept + ".tmp"));
  EXPECT_EQ(ReadChannel(data, file::OS()).value(), std::optional<std::string>("beta"));

  ASSERT_TRUE(WriteChannel(data, "canary", file::OS()).ok());
  EXPECT_EQ(ReadChannel(data, file::OS()).value(), std::optional<std::string>("canary"));
  ::stat(kept.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "a replaced file stays the owner's alone";

  ASSERT_TRUE(WriteChannel(data, "stable", file::OS()).ok());
  EXPECT_FALSE(Exists(kept)) << "the default channel leaves no file behind";
  EXPECT_TRUE(WriteChannel(data, "stable", file::OS()).ok()) << "twice is no failure";
  EXPECT_FALSE(ReadChannel(data, file::OS()).value());

  // A refused name must fail before anything is written, so no file appears.
  EXPECT_FALSE(WriteChannel(data, "../beta", file::OS()).ok());
  EXPECT_FALSE(Exists(kept));
}

TEST(Channel, AKeptFileWithoutAValidNameIsNoChannel) {
  TempDir dir;
  // "stable" is a valid name but an error here, because the default is kept as no file at all.
  for (const std::string content : {"../../x\n", "", "stable\n", "Beta\n", "beta/../x"}) {
    SCOPED_TRACE(content);
    WriteFile(dir / "channel", content);
    EXPECT_FALSE(ReadChannel(dir.path(), file::OS()).ok());
  }
  WriteFile(dir / "channel", "  beta\r\n");
  EXPECT_EQ(ReadChannel(dir.path(), file::OS()).value(), std::optional<std::string>("beta"))
      << "space around the name, as an editor leaves it";
}

}  // namespace
}  // namespace zorvent::state
