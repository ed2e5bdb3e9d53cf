#include "state/status.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "base/file.h"
#include "support/matchers.h"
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

TEST(WriteStatus, ExactBytes) {
  TempDir dir;
  // ExtVersion mixes characters that need escaping with the line separator U+2028 and the byte
  // 0xff, which is not valid UTF-8.
  Status s{.Schema = 1,
           .AutoUpdate = true,
           .LastCheckAt = "2025-03-01T12:34:56.789Z",
           .LastResult = "updated",
           .UpdaterVersion = "1.0.1",
           .ExtVersion = "<2.3&\xe2\x80\xa8\xff\">"};
  ASSERT_TRUE(WriteStatus(dir.path(), s, file::OS()).ok());
  EXPECT_EQ(ReadFile(dir / "zorvent-updater.json"),
            "{\n"
            "  \"schema\": 1,\n"
            "  \"autoUpdate\": true,\n"
            "  \"lastCheckAt\": \"2025-03-01T12:34:56.789Z\",\n"
            "  \"lastResult\": \"updated\",\n"
            "  \"updaterVersion\": \"1.0.1\",\n"
            "  \"extVersion\": \"\\u003c2.3\\u0026\\u2028\\ufffd\\\"\\u003e\"\n"
            "}\n");
  auto back = ReadStatus(dir.path(), file::OS());
  ASSERT_TRUE(back.found);
  // The escapes decode to the original characters, but the invalid byte was replaced on writing
  // and comes back as U+FFFD, so that one change is permanent.
  EXPECT_EQ(back.status.ExtVersion, "<2.3&\xe2\x80\xa8\xef\xbf\xbd\">");
}

TEST(Stamp, WritesAFreshRecordOfTheCheck) {
  TempDir dir;
  WriteFile(dir / kStatusFile, R"({"schema": 7, "updaterVersion": "0.1", "extVersion": "x"})");
  const auto at = std::chrono::system_clock::time_point(std::chrono::milliseconds(1740832496789));
  ASSERT_TRUE(Stamp(dir.path(), Auto::On, at, Verdict::Updated, "2.0", "1.4.2", file::OS()).ok());
  EXPECT_EQ(ReadFile(dir / kStatusFile),
            "{\n"
            "  \"schema\": 1,\n"
            "  \"autoUpdate\": true,\n"
            "  \"lastCheckAt\": \"2025-03-01T12:34:56.789Z\",\n"
            "  \"lastResult\": \"updated\",\n"
            "  \"updaterVersion\": \"1.4.2\",\n"
            "  \"extVersion\": \"2.0\"\n"
            "}\n");
}

TEST(WriteStatus, EmptyRecordWritesEveryKey) {
  EXPECT_EQ(EncodeStatus(Status{}),
            "{\n  \"schema\": 0,\n  \"autoUpdate\": false,\n  \"lastCheckAt\": \"\",\n"
            "  \"lastResult\": \"\",\n  \"updaterVersion\": \"\",\n  \"extVersion\": \"\"\n}\n");
}

TEST(WriteStatus, TwiceLeavesOneFileAndNoTemporary) {
  TempDir dir;
  Status s{.Schema = 1, .LastResult = "up-to-date"};
  ASSERT_TRUE(WriteStatus(dir.path(), s, file::OS()).ok());
  s.LastResult = "updated";
  ASSERT_TRUE(WriteStatus(dir.path(), s, file::OS()).ok());
  EXPECT_EQ(ReadStatus(dir.path(), file::OS()).status.LastResult, "updated");
  EXPECT_FALSE(Exists(dir / "zorvent-updater.json.tmp"));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "zorvent-updater.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(WriteStatus, FailsWithoutLeavingAnything) {
  TempDir dir;
  // Unlike AppendLog, WriteStatus does not create its folder.
  EXPECT_FALSE(WriteStatus(dir / "missing", Status{}, file::OS()).ok());
  EXPECT_FALSE(Exists(dir / "missing"));
  // The name is taken by a folder: the rename fails, the temporary goes.
  ASSERT_EQ(::mkdir((dir / "zorvent-updater.json").c_str(), 0755), 0);
  EXPECT_FALSE(WriteStatus(dir.path(), Status{}, file::OS()).ok());
  EXPECT_FALSE(Exists(dir / "zorvent-updater.json.tmp"));
}

// A status write cut short by a kill leaves its temporary file; the next run
// clears it: a plain file of the user's that no writer holds, and nothing
// else, never what a link points at.
TEST(ClearStaleStatusTemp, OnlyAPlainFileOfTheUsersThatNoWriterHolds) {
  const std::int64_t me = std::int64_t(::geteuid());
  struct Case {
    const char* what;
    std::function<void(const std::string& tmp, const std::string& outside)> plant;
    std::int64_t user;
    bool cleared;
  } cases[] = {
      {"nothing there", [](const std::string&, const std::string&) {}, me, false},
      {"a file of the user's",
       [](const std::string& tmp, const std::string&) { WriteFile(tmp, "{\n  \"sch"); }, me, true},
      {"where the system names no owner",
       [](const std::string& tmp, const std::string&) { WriteFile(tmp, ""); }, -1, true},
      {"another user's file",
       [](const std::string& tmp, const std::string&) { WriteFile(tmp, "x"); }, me + 1, false},
      {"a link to a file outside",
       [](const std::string& tmp, const std::string& outside) {
         ASSERT_EQ(::symlink(outside.c_str(), tmp.c_str()), 0);
       },
       me, false},
      {"a folder", [](const std::string& tmp, const std::string&) { ::mkdir(tmp.c_str(), 0755); },
       me, false},
      {"a FIFO", [](const std::string& tmp, const std::string&) { ::mkfifo(tmp.c_str(), 0644); },
       me, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string tmp = dir / "ext/zorvent-updater.json.tmp", outside = dir / "private";
    WriteFile(dir / "ext/manifest.json", "{}");
    WriteFile(outside, "private");
    c.plant(tmp, outside);
    struct stat before {};
    const bool there = ::lstat(tmp.c_str(), &before) == 0;
    auto r = ClearStaleStatusTemp(dir / "ext", c.user, file::OS());
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(*r, c.cleared);
    struct stat after {};
    EXPECT_EQ(::lstat(tmp.c_str(), &after) == 0, there && !c.cleared);
    EXPECT_EQ(ReadFile(outside), "private");
    EXPECT_EQ(ReadFile(dir / "ext/manifest.json"), "{}");
  }
  // A writer of the status file holds its temporary file locked until it
  // renames it: that one is left alone.
  TempDir dir;
  const std::string tmp = dir / "zorvent-updater.json.tmp";
  WriteFile(tmp, "");
  auto writer = file::Handle::Open(tmp, {.access = file::Access::Write});
  ASSERT_TRUE(writer.ok());
  ASSERT_TRUE(writer->LockExclusive().ok());
  auto held = ClearStaleStatusTemp(dir.path(), me, file::OS());
  ASSERT_TRUE(held.ok());
  EXPECT_FALSE(*held);
  EXPECT_TRUE(Exists(tmp));
  ASSERT_TRUE(writer->Close().ok());
  auto freed = ClearStaleStatusTemp(dir.path(), me, file::OS());
  ASSERT_TRUE(freed.ok());
  EXPECT_TRUE(*freed);
  EXPECT_FALSE(Exists(tmp));
}

TEST(ReadStatus, Lenient) {
  struct Case {
    const char* content;  // nullptr: no file
    bool found;
    Status want;
  } cases[] = {
      {nullptr, false, {}},
      {"null", true, {}},
      {R"({"AUTOUPDATE": true, "Schema": 1, "unknown": [1]})",
       true,
       {.Schema = 1, .AutoUpdate = true}},
      {R"({"schema": "1"})", false, {}},
      {R"({"autoUpdate": 1})", false, {}},
      {R"({"lastResult": "updated"} x)", false, {}},
      {R"({"lastResult": null, "extVersion": "2.0"})", true, {.ExtVersion = "2.0"}},
      {"", false, {}},
      {"[]", false, {}},
      {"{\"extVersion\": \"1\"", false, {}},
  };
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    // A new folder for each row keeps one row's file from being found by the row that expects
    // none.
    TempDir dir;
    if (c.content != nullptr) WriteFile(dir / "zorvent-updater.json", c.content);
    auto got = ReadStatus(dir.path(), file::OS());
    EXPECT_EQ(got.found, c.found) << (c.content ? c.content : "(none)");
    // A value of the wrong type, text after the object or a cut-off object rejects the whole
    // record, leaving it at its defaults. A null leaves just its own field at the default, and key
    // case is ignored.
    EXPECT_EQ(got.status, c.want) << (c.content ? c.content : "(none)");
  }
}

TEST(WriteStatus, TwoProcessesAlwaysLeaveOneWholeRecord) {
  TempDir dir;
  pid_t a = StartWriter({"status", dir.path(), "a", "300"});
  pid_t b = StartWriter({"status", dir.path(), "b", "300"});
  // Reads the file for as long as either writer runs.
  int whole = 0, exited = 0, codes = 0;
  while (exited < 2) {
    for (pid_t* p : {&a, &b}) {
      int status = 0;
      // A reaped writer's id is set to 0, and the check for a positive id skips it afterwards;
      // waitpid with 0 would wait for any child in the process group. WNOHANG keeps the loop
      // reading while the writers run.
      if (*p > 0 && ::waitpid(*p, &status, WNOHANG) == *p) {
        // Death by a signal counts as 1, so a crashed writer also makes the final sum nonzero.
        codes += WIFEXITED(status) ? WEXITSTATUS(status) : 1;
        *p = 0;
        ++exited;
      }
    }
    auto content = file::Read(dir / "zorvent-updater.json");
    // The file may not exist until the first write lands, so a failed read is retried.
    if (!content.ok()) continue;
    auto got = DecodeStatus(*content);
    ASSERT_TRUE(got.found) << "torn status file: " << content->substr(0, 80);
    // Each writer fills its record with its own letter; a mix means a torn write.
    ASSERT_EQ(got.status.UpdaterVersion, std::string(4096, got.status.LastResult[0]));
    // Counts a read only if a writer was still unreaped in this pass; otherwise the test could
    // pass on the finished file alone.
    whole += exited < 2;
  }
  EXPECT_GT(whole, 0) << "no record was read while the writers ran";
  EXPECT_EQ(codes, 0);
  EXPECT_TRUE(ReadStatus(dir.path(), file::OS()).found);
  EXPECT_FALSE(Exists(dir / "zorvent-updater.json.tmp"));
}

}  // namespace
}  // namespace zorvent::state
