#include "base/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/lanes.h"
#include "support/tempdir.h"

namespace zorvent::file {
namespace {

using testing::Exists;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

TEST(File, ReadReportsMissingFiles) {
  TempDir dir;
  auto r = Read(dir / "nope");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().isNotExist());
  // The explicit length keeps the zero byte; without it the string would end after "a".
  WriteFile(dir / "f", std::string("a\0b", 3));
  EXPECT_EQ(*Read(dir / "f"), std::string("a\0b", 3));
}

TEST(File, MkdirAllMakesParentsAndRefusesFiles) {
  TempDir dir;
  ASSERT_TRUE(MkdirAll(dir / "a/b/c").ok());
  struct stat st {};
  ASSERT_EQ(::stat((dir / "a/b/c").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // An existing folder counts as success, so callers may repeat the call.
  EXPECT_TRUE(MkdirAll(dir / "a/b").ok());
  WriteFile(dir / "file", "x");
  EXPECT_FALSE(MkdirAll(dir / "file/sub").ok());
}

TEST(File, ReplaceAtomicLeavesOneWholeFileAndNoTemporary) {
  TempDir dir;
  const std::string p = dir / "f.json";
  ASSERT_TRUE(ReplaceAtomic(p, [] { return std::string("first\n"); }).ok());
  ASSERT_TRUE(ReplaceAtomic(p, [] { return std::string("second\n"); }).ok());
  EXPECT_EQ(ReadFile(p), "second\n");
  EXPECT_FALSE(Exists(p + ".tmp"));
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(File, ReplaceAtomicFailureKeepsTheOldFile) {
  TempDir dir;
  const std::string p = dir / "target";
  ASSERT_EQ(::mkdir(p.c_str(), 0755), 0);  // a folder cannot be renamed over by a file
  // Content inside the folder shows that the failed replacement left the target untouched.
  WriteFile(p + "/keep", "k");
  auto r = ReplaceAtomic(p, [] { return std::string("new"); });
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(ReadFile(p + "/keep"), "k");
  EXPECT_FALSE(Exists(p + ".tmp"));
  // A missing parent folder is an error and must not be created on the way.
  EXPECT_FALSE(ReplaceAtomic(dir / "missing/f", [] { return std::string("x"); }).ok());
  EXPECT_FALSE(Exists(dir / "missing"));
}

// A file written holds exactly the new bytes, whatever was there before; a
// new one gets the mode asked for, one that was there keeps its own.
TEST(File, WriteFileLeavesExactlyTheNewBytes) {
  TempDir dir;
  const std::string p = dir / "f";
  const mode_t mask = ::umask(0);
  ::umask(mask);
  for (const auto& [before, after] :
       std::vector<std::pair<std::string, std::string>>{{"", "fresh"},
                                                        {"a much longer old content", "short"},
                                                        {"old", "longer new"},
                                                        {"same!", "equal"},
                                                        {"something", ""}}) {
    SCOPED_TRACE(before + " -> " + after);
    (void)Remove(p);
    if (!before.empty()) {
      WriteFile(p, before);
      ASSERT_EQ(::chmod(p.c_str(), 0604), 0);
    }
    ASSERT_TRUE(OS().WriteFile(p, after, 0640).ok());
    EXPECT_EQ(ReadFile(p), after);
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, before.empty() ? 0640 & ~mask : 0604);
  }
}

// What must be done before a durable file takes its name runs beside its
// write; when it fails, so does the write, and the file stays as it was.
TEST(File, WriteDurableWaitsForWhatComesAlongside) {
  TempDir dir;
  const std::string p = dir / "record";
  WriteFile(p, "before");
  std::atomic<bool> ran{false};
  ASSERT_TRUE(WriteDurable(p, "after", 0644, OS(), [&]() -> Result<void> {
                ran = true;
                return Ok();
              }).ok());
  EXPECT_TRUE(ran);
  EXPECT_EQ(ReadFile(p), "after");
  auto failed = WriteDurable(p, "never", 0644, OS(), [&]() -> Result<void> {
    return Error::Os("sync", dir.path(), std::make_error_code(std::errc::io_error));
  });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().cause(), std::errc::io_error);
  EXPECT_EQ(ReadFile(p), "after");
  EXPECT_FALSE(Exists(p + ".new"));
}

// Every piece once, whatever the lanes; with one lane in order on the
// caller's own thread.
TEST(Lanes, ForEachRunsEveryPieceOnce) {
  for (const auto& [count, width] : std::vector<std::pair<std::size_t, std::size_t>>{
           {0, 4}, {1, 4}, {3, 1}, {7, 0}, {50, 4}, {2, 16}}) {
    SCOPED_TRACE(std::to_string(count) + " on " + std::to_string(width));
    std::mutex mu;
    std::vector<std::size_t> order;
    std::set<std::thread::id> threads;
    lanes::ForEach(count, width, [&](std::size_t k) {
      std::lock_guard<std::mutex> lock(mu);
      order.push_back(k);
      threads.insert(std::this_thread::get_id());
    });
    std::vector<std::size_t> sorted = order;
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::size_t> all(count);
    for (std::size_t k = 0; k < count; ++k) all[k] = k;
    EXPECT_EQ(sorted, all);
    if (width <= 1) {
      EXPECT_EQ(order, all);
      EXPECT_TRUE(count == 0 || threads == std::set{std::this_thread::get_id()});
    }
  }
}

// The first task that fails cancels the group's context, which the others
// watch; Wait gives that failure once every task has ended; a group that
// ends while its tasks still run cancels and joins them; a parent's cancel
// reaches the group's context.
TEST(Lanes, GroupStopsOnTheFirstFailureAndJoinsOnEveryWayOut) {
  std::atomic<int> stopped{0};
  auto watcher = [&stopped](const Context& ctx) {
    return [&stopped, ctx] {
      while (!ctx.Cancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ++stopped;
    };
  };
  {
    lanes::Group g;
    for (int i = 0; i < 3; ++i) g.Run(watcher(g.ctx()));
    g.Try([]() -> Result<void> { return Error::Text("first"); });
    g.Try([]() -> Result<void> { return Ok(); });
    auto r = g.Wait();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "first");
    EXPECT_EQ(stopped.load(), 3);
  }
  {
    lanes::Group g;
    for (int i = 0; i < 2; ++i) g.Run(watcher(g.ctx()));
  }  // ends while they run
  EXPECT_EQ(stopped.load(), 5);
  Context parent;
  lanes::Group g(parent);
  g.Run(watcher(g.ctx()));
  parent.Cancel();
  EXPECT_TRUE(g.Wait().ok());
  EXPECT_EQ(stopped.load(), 6);
  EXPECT_FALSE(Context().Child().Cancelled());
}

// With an executor, a group's tasks run on the threads that start and await
// them, some at once and the rest at Wait, in an order that one seed always
// draws the same and other seeds draw otherwise.
TEST(Lanes, AnExecutorRunsTheTasksInTheOrderItsSeedDraws) {
  auto order = [](std::uint64_t seed) {
    lanes::Seeded executor(seed);
    std::vector<int> ran;
    std::set<std::thread::id> threads;
    {
      lanes::Group g(&executor);
      for (int i = 0; i < 8; ++i) {
        g.Run([&ran, &threads, i] {
          ran.push_back(i);
          threads.insert(std::this_thread::get_id());
        });
      }
      EXPECT_TRUE(g.Wait().ok());
    }
    EXPECT_EQ(threads, std::set{std::this_thread::get_id()});
    EXPECT_EQ(std::set<int>(ran.begin(), ran.end()).size(), 8u);
    return ran;
  };
  EXPECT_EQ(order(7), order(7));
  std::set<std::vector<int>> seen;
  for (std::uint64_t seed = 1; seed <= 8; ++seed) seen.insert(order(seed));
  EXPECT_GT(seen.size(), 1u);
}

// Records the flushes it is asked for (from any thread) and fails those of
// one path.
class FlushRecorder : public SystemOps {
 public:
  std::string failing;
  std::vector<std::string> flushed;
  Result<void> SyncFile(const std::string& p) override { return take(p); }
  Result<void> SyncDir(const std::string& d) override { return take(d); }

 private:
  std::mutex mu_;
  Result<void> take(const std::string& p) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      flushed.push_back(p);
    }
    if (p == failing) return Error::Os("sync", p, std::make_error_code(std::errc::io_error));
    return Ok();
  }
};

// A tree's files and folders are each flushed once, one after the other
// (the files, then the folders deepest first) or side by side; a failed
// flush is told either way.
TEST(File, SyncTreeFlushesEachFileAndFolderOnce) {
  TempDir dir;
  const std::string root = dir / "tree";
  for (const char* rel : {"a.js", "d1/b.js", "d1/d2/c.js", "d3/e.js"}) {
    WriteFile(root + "/" + rel, rel);
  }
  const std::vector<std::string> files{"a.js", "d1/d2/c.js"};
  const std::vector<std::string> inOrder{root + "/a.js", root + "/d1/d2/c.js", root + "/d1/d2",
                                         root + "/d3",   root + "/d1",         root};
  for (std::size_t width : {1, 8}) {
    SCOPED_TRACE(width);
    FlushRecorder ops;
    ops.flushLanes = width;
    ASSERT_TRUE(ops.SyncTree(root, files).ok());
    std::vector<std::string> seen = ops.flushed;
    if (width > 1) {
      std::vector<std::string> want = inOrder;
      std::sort(want.begin(), want.end());
      std::sort(seen.begin(), seen.end());
      EXPECT_EQ(seen, want);
    } else {
      EXPECT_EQ(seen, inOrder);
    }
    FlushRecorder broken;
    broken.flushLanes = width;
    broken.failing = root + "/d1";
    auto r = broken.SyncTree(root, files);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().text().find(root + "/d1"), std::string::npos) << r.error().text();
  }
}

}  // namespace
}  // namespace zorvent::file
