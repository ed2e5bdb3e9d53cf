/*
 * Launches the helper program with posix_spawn and collects its exit status, so the pid from
 * StartWriter goes to one WaitExit call.
 */
#include "support/writer.h"
#include "support/paths.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace zorvent::testing {

pid_t StartWriter(const std::vector<std::string>& args) {
  std::string prog = ZORVENT_WRITER_PATH;
  std::vector<char*> argv{prog.data()};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  // posix_spawn finds the end of the arguments by this null pointer.
  argv.push_back(nullptr);
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, prog.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  return pid;
}

int WaitExit(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace zorvent::testing
