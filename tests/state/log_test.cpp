/*
 * Exercises AppendLog on real files in temporary folders: the form of an entry, the limit on how
 * many are kept, and appends from competing processes. Most tests read the log back through
 * entries(), which checks each line's time stamp and strips it, leaving the bare messages to
 * compare. A fixed time is passed in where one process writes, while the last test starts separate
 * writer processes and reads alongside them.
 */
#include "state/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <regex>

#include "base/file.h"
#include "base/text.h"
#include "base/timefmt.h"
#include "support/tempdir.h"
#include "support/writer.h"

namespace zorvent::state {
namespace {

using testing::Exists;
using testing::ReadFile;
using testing::StartWriter;
using testing::TempDir;
using testing::WaitExit;
using testing::WriteFile;

// "2025-03-01T21:34:56+09:00 " or "...Z " in front of every entry.
const std::regex kStamp(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d) )");

std::vector<std::string> entries(const std::string& log) {
  std::vector<std::string> out;
  for (auto line : text::Split(text::TrimTrailingNewlines(log), '\n')) {
    // The match results point into this string, so it needs a name and must live until the suffix
    // is copied out.
    std::string s(line);
    std::smatch m;
    EXPECT_TRUE(std::regex_search(s, m, kStamp)) << s;
    out.push_back(m.suffix());
  }
  return out;
}

const std::chrono::system_clock::time_point kAt{std::chrono::seconds(1'750'000'000)};

TEST(AppendLog, StampsFoldsNewlinesAndCreatesTheFolder) {
  TempDir dir;
  const std::string data = dir / "a/b";
  ASSERT_TRUE(AppendLog(data, "manual code=0 latest=2.3.0", kAt, file::OS()).ok());
  ASSERT_TRUE(AppendLog(data, "a\nb\n\n", kAt, file::OS()).ok());
  const std::string log = ReadFile(data + "/update.log");
  EXPECT_EQ(log.back(), '\n');
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // expected stamp is built in local time, as the zone differs between machines.
  EXPECT_EQ(log.rfind(timefmt::LocalRFC3339(kAt) + " manual code=0", 0), 0u) << "the time given";
  // One message stays one line: the inner newline of "a\nb\n\n" becomes " / " and the trailing
  // ones vanish.
  EXPECT_EQ(entries(log), (std::vector<std::string>{"manual code=0 latest=2.3.0", "a / b"}));
  EXPECT_FALSE(Exists(data + "/update.log.tmp"));
  struct stat st {};
  ASSERT_EQ(::stat((data + "/update.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(AppendLog, KeepsTheNewest500) {
  TempDir dir;
  std::string old;
  for (int i = 0; i < 500; ++i) old += "2025-01-01T00:00:00Z entry " + std::to_string(i) + "\n";
  WriteFile(dir / "update.log", old + "\n\n");  // trailing blank lines are not entries
  ASSERT_TRUE(AppendLog(dir.path(), "newest", kAt, file::OS()).ok());
  auto got = entries(ReadFile(dir / "update.log"));
  ASSERT_EQ(got.size(), 500u);
  // Entries 0 to 499 plus the new one make 501, so just "entry 0" goes. Counting the blank lines
  // would push out more.
  EXPECT_EQ(got.front(), "entry 1");
  EXPECT_EQ(got.back(), "newest");
}

TEST(AppendLog, EmptyOrUnreadableLogStartsFresh) {
  TempDir dir;
  WriteFile(dir / "update.log", "");
  ASSERT_TRUE(AppendLog(dir.path(), "one", kAt, file::OS()).ok());
  EXPECT_EQ(entries(ReadFile(dir / "update.log")), std::vector<std::string>{"one"});
}

TEST(AppendLog, DataFolderThatCannotBeMade) {
  TempDir dir;
  // A plain file in the parent's place makes creating the folder fail whatever rights the test
  // runs with.
  WriteFile(dir / "file", "x");
  EXPECT_FALSE(AppendLog(dir / "file/data", "x", kAt, file::OS()).ok());
}

TEST(AppendLog, TwoProcessesNeverTearTheLog) {
  TempDir dir;
  // Two writers make 300 entries, below the limit of 500, so trimming cannot explain a missing
  // one.
  constexpr int kEach = 150;
  pid_t a = StartWriter({"log", dir.path(), "alpha", std::to_string(kEach)});
  pid_t b = StartWriter({"log", dir.path(), "beta", std::to_string(kEach)});
  // Read while they write: every read finds whole lines only.
  const std::regex whole(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d) (alpha|beta) \d+$)");
  int reads = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Ends once all 300 lines are seen; the deadline stops a writer that died early from hanging the
  // test.
  for (std::size_t lines = 0; lines < 2 * kEach && std::chrono::steady_clock::now() < deadline;) {
    auto read = file::Read(dir / "update.log");
    if (!read.ok()) continue;  // not written yet
    const std::string& content = *read;
    ASSERT_FALSE(content.empty());
    ++reads;
    ASSERT_EQ(content.back(), '\n');
    auto all = text::Split(text::TrimTrailingNewlines(content), '\n');
    for (auto line : all) {
      ASSERT_TRUE(std::regex_match(std::string(line), whole)) << "torn line: " << line;
    }
    lines = all.size();
  }
  EXPECT_GT(reads, 1);
  EXPECT_EQ(WaitExit(a), 0);
  EXPECT_EQ(WaitExit(b), 0);
  auto got = entries(ReadFile(dir / "update.log"));
  // Appends are serialised, so no entry is lost either.
  EXPECT_EQ(got.size(), std::size_t(2 * kEach));
  EXPECT_FALSE(Exists(dir / "update.log.tmp"));
}

}  // namespace
}  // namespace zorvent::state
