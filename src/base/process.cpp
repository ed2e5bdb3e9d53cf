/*
 * Starts programs with posix_spawn, collects their output through a pipe, and answers small
 * questions about processes and the environment. Run spawns the child, reads the pipe to its end
 * and then waits for the exit status; RunChecked calls it and folds a failure and the output into
 * one error. In Run the parent's write end has to be closed before reading begins, and reading has
 * to come before waiting.
 */
#include "base/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "base/path.h"
#include "base/text.h"

extern char** environ;

namespace zorvent::process {

std::string Getenv(std::string_view name) {
  // A string_view need not end in NUL, so it is copied for getenv. A variable set to nothing gives
  // the same result as one not set.
  const char* v = std::getenv(std::string(name).c_str());
  return v != nullptr ? std::string(v) : std::string();
}

std::int64_t CurrentPid() {
  return ::getpid();
}

bool Alive(std::int64_t pid) {
  if (pid < 1 || pid > std::numeric_limits<pid_t>::max()) return false;
  // Signal 0 delivers nothing and only checks whether the process could be signalled; EPERM means
  // it is there but not ours.
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
  return errno == EPERM;
}

Output Run(const std::string& name, const std::vector<std::string>& args, Streams streams) {
  Output out;
  int fds[2];
  // Close-on-exec keeps the pipe's own descriptors out of the child, which gets its copies through
  // the dup2 actions.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    out.err = Error::Os("pipe", LastErrno());
    return out;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  if (streams == Streams::Combined) {
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(name.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  const bool lookUp = name.find('/') == std::string::npos;
  int rc = lookUp ? ::posix_spawnp(&pid, name.c_str(), &actions, nullptr, argv.data(), environ)
                  : ::posix_spawn(&pid, name.c_str(), &actions, nullptr, argv.data(), environ);
  // The child has its own copy of the write end by now; the parent's is closed so that read can
  // reach the end of the pipe.
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    std::error_code ec(rc, std::generic_category());
    if (lookUp && rc == ENOENT) {
      out.err = Error::Text("exec: " + text::Quote(name) + ": executable file not found in $PATH");
    } else {
      out.err = Error::Os("fork/exec", name, ec);
    }
    return out;
  }
  char buf[4096];
  // Reading comes before waitpid because a child that fills the pipe blocks until someone reads,
  // and would then never exit.
  for (;;) {
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.combined.append(buf, std::size_t(n));
  }
  ::close(fds[0]);
  int status = 0;
  // A signal can interrupt the wait, which is then simply repeated.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      out.err = Error::Os("wait", LastErrno());
      return out;
    }
  }
  // Status 0 matches neither branch and leaves err empty, which is what callers take as success.
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    out.err = Error::Text("exit status " + std::to_string(WEXITSTATUS(status)));
  } else if (WIFSIGNALED(status)) {
    out.err = Error::Text(std::string("signal: ") + ::strsignal(WTERMSIG(status)));
  }
  return out;
}

Result<void> RunChecked(const std::string& name, const std::vector<std::string>& args,
                        Report report) {
  Output out = Run(name, args);
  if (!out.err) return Ok();
  std::string head = path::Base(name);
  if (report.withArgs) {
    head += ' ';
    for (std::size_t i = 0; i < args.size(); ++i) head += (i == 0 ? "" : " ") + args[i];
  }
  std::string_view output = text::TrimSpace(out.combined);
  // The limit counts bytes after trimming: with maxOutput 200, 500 bytes are cut to the first 200,
  // and 0 switches the cut off.
  if (report.maxOutput != 0 && output.size() > report.maxOutput) {
    output = output.substr(0, report.maxOutput);
  }
  return Error::Text(head + ": " + out.err->text() + " " + std::string(output));
}

}  // namespace zorvent::process
