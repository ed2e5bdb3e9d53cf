/*
 * Runs real shell commands to check how a child program's output, exit status, time limit and
 * failure to start are reported, and whether Alive tells running processes from ended ones. A
 * failure sets err, while the output gathered until then stays in combined.
 */
#include "base/platform/process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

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

// The run ends with the program, though something it started still holds
// its output (a service a system tool starts may), and a program that does
// not end is stopped at its time limit; large output is not lost meanwhile.
TEST(Process, RunEndsWithTheProgramAndAtItsTimeLimit) {
  using Clock = std::chrono::steady_clock;
  auto start = Clock::now();
  // The background sleep inherits the output, so waiting for its end would take 30 seconds; the 10
  // second bound below catches that.
  auto left = process::Run("sh", {"-c", "sleep 30 & echo started"});
  EXPECT_FALSE(left.err.has_value()) << left.err->text();
  EXPECT_EQ(left.combined, "started\n");
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));

  start = Clock::now();
  // With exec the sleep takes the shell's place, so the process stopped at the limit is the one
  // that hangs.
  auto hung = process::Run("sh", {"-c", "echo begun; exec sleep 30"}, Streams::Combined,
                           std::chrono::milliseconds(300));
  ASSERT_TRUE(hung.err.has_value());
  EXPECT_EQ(hung.err->text(), "timed out after 300 ms");
  EXPECT_EQ(hung.combined, "begun\n");
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));

  // This is far more than a pipe usually holds, so the output has to be taken while the program
  // still runs.
  auto big = process::Run("sh", {"-c", "head -c 1000000 /dev/zero; exit 4"});
  ASSERT_TRUE(big.err.has_value());
  EXPECT_EQ(big.err->text(), "exit status 4");
  EXPECT_EQ(big.combined.size(), 1000000u);
  EXPECT_EQ(TimedOut(std::chrono::seconds(60)).text(), "timed out after 60 s");
}

TEST(Process, RunReportsMissingPrograms) {
  auto byName = process::Run("zorvent-no-such-program", {});
  ASSERT_TRUE(byName.err.has_value());
  EXPECT_EQ(byName.err->text(),
            "\"zorvent-no-such-program\": no such program on the search path ($PATH)");
  auto byPath = process::Run("/nonexistent/prog", {});
  ASSERT_TRUE(byPath.err.has_value());
  EXPECT_TRUE(byPath.err->isNotExist());
}

TEST(Process, Alive) {
  EXPECT_TRUE(Alive(CurrentPid()));
  // To kill(), 0 and negative numbers mean process groups, so they must be turned down before such
  // a probe.
  EXPECT_FALSE(Alive(0));
  EXPECT_FALSE(Alive(-5));
  // Cut to 32 bits this number would become 0.
  EXPECT_FALSE(Alive(std::int64_t(1) << 40));
  pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  int status = 0;
  // Until it is waited for, an ended child keeps its process id, so Alive is asked only
  // afterwards.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_FALSE(Alive(child));
}

}  // namespace
}  // namespace zorvent::process
