#include "base/process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zorvent::process {
namespace {

TEST(Process, RunCapturesCombinedOutputAndExitStatus) {
  auto ok = process::Run("/bin/sh", {"-c", "echo out; echo err >&2"});
  EXPECT_FALSE(ok.err.has_value());
  EXPECT_EQ(ok.combined, "out\nerr\n");

  auto failed = process::Run("sh", {"-c", "printf abc; exit 3"});
  ASSERT_TRUE(failed.err.has_value());
  EXPECT_EQ(failed.err->text(), "exit status 3");
  EXPECT_EQ(failed.combined, "abc");
}

TEST(Process, RunReportsMissingPrograms) {
  auto byName = process::Run("zorvent-no-such-program", {});
  ASSERT_TRUE(byName.err.has_value());
  EXPECT_EQ(byName.err->text(),
            "exec: \"zorvent-no-such-program\": executable file not found in $PATH");
  auto byPath = process::Run("/nonexistent/prog", {});
  ASSERT_TRUE(byPath.err.has_value());
  EXPECT_TRUE(byPath.err->isNotExist());
}

TEST(Process, Alive) {
  EXPECT_TRUE(Alive(CurrentPid()));
  EXPECT_FALSE(Alive(0));
  EXPECT_FALSE(Alive(-5));
  EXPECT_FALSE(Alive(std::int64_t(1) << 40));
  pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_FALSE(Alive(child));
}

}  // namespace
}  // namespace zorvent::process
