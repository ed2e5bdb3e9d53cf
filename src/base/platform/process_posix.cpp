// Processes on Linux and macOS.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

#include "base/platform/process.h"
#include "base/text.h"

extern char** environ;

namespace zorvent::process {
namespace {

// A pipe whose ends are closed in every program we start; pipe2 is not on
// every system, and nothing here starts a program between the two calls.
int pipeCloexec(int fds[2]) {
  // On failure the caller gets -1 and no descriptor to close.
  if (::pipe(fds) != 0) return -1;
  for (int i = 0; i < 2; ++i) {
    if (::fcntl(fds[i], F_SETFD, FD_CLOEXEC) != 0) {
      ::close(fds[0]);
      ::close(fds[1]);
      return -1;
    }
  }
  return 0;
}

}  // namespace

std::int64_t CurrentPid() {
  return ::getpid();
}

std::optional<std::string> BackgroundStarter() {
  return std::nullopt;
}

Result<std::string> ExecutablePath() {
#if defined(__APPLE__)
  // The first call, with no buffer, is there to fail and write the needed size into size; the
  // second fills a buffer of that length.
  std::uint32_t size = 0;
  ::_NSGetExecutablePath(nullptr, &size);
  std::string buf(size, '\0');
  if (::_NSGetExecutablePath(buf.data(), &size) != 0) {
    return Error::Os("executable path", std::make_error_code(std::errc::no_buffer_space));
  }
  // Copying up to the first NUL drops the terminator and any padding that size counted.
  return std::string(buf.c_str());
#else
  char buf[PATH_MAX];
  // readlink writes no terminator, so the length comes from its return value.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n < 0) return Error::Os("readlink", "/proc/self/exe", LastErrno());
  return std::string(buf, std::size_t(n));
#endif
}

bool Alive(std::int64_t pid) {
  // The range is checked before the cast: kill takes 0 and negative numbers as process groups, and
  // a number cut down to pid_t could name another process.
  if (pid < 1 || pid > std::numeric_limits<pid_t>::max()) return false;
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
  return errno == EPERM;
}

Output Run(const std::string& name, const std::vector<std::string>& args, Streams streams,
           std::chrono::milliseconds limit) {
  Output out;
  int fds[2];
  if (pipeCloexec(fds) != 0) {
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
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    std::error_code ec(rc, std::generic_category());
    if (lookUp && rc == ENOENT) {
      out.err = Error::Text(text::Quote(name) + ": no such program on the search path ($PATH)");
    } else {
      out.err = Error::Os("start", name, ec);
    }
    return out;
  }
  // The output is read as it comes, without blocking, while the program is
  // watched: its end ends the run even when a program it started keeps the
  // pipe open.
  ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  bool closed = false;
  char buf[4096];
  auto drain = [&] {
    for (;;) {
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n > 0) {
        out.combined.append(buf, std::size_t(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) closed = true;
      return;
    }
  };
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  bool timedOut = false;
  for (;;) {
    drain();
    const pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) {
      ::close(fds[0]);
      out.err = Error::Os("wait", LastErrno());
      return out;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      timedOut = true;
      break;
    }
    pollfd ready{fds[0], POLLIN, 0};
    const int pause = int(std::min<std::int64_t>(left.count(), closed ? 5 : 50));
    (void)::poll(closed ? nullptr : &ready, closed ? 0 : 1, pause);
  }
  drain();
  ::close(fds[0]);
  if (timedOut) {
    out.err = TimedOut(limit);
    return out;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    out.err = Error::Text("exit status " + std::to_string(WEXITSTATUS(status)));
  } else if (WIFSIGNALED(status)) {
    out.err = Error::Text(std::string("signal: ") + ::strsignal(WTERMSIG(status)));
  }
  return out;
}

}  // namespace zorvent::process
