/*
 * Moves the test process into private network and mount namespaces, lays a hosts file and a CA
 * bundle made for the run over the system's, and runs programs in that world as an unprivileged
 * user. Setup stores what enter reports, and with it the certificates and the scratch folder the
 * accessors and the exit handler use. RunUpdater forks from the same process, so its children
 * inherit the namespaces and one Setup serves later runs. The parent stays root, since each child
 * needs root to change its root folder and drop its ids.
 */
#include "e2e/namespace.h"

#include <fcntl.h>
#include <grp.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "consts/consts.h"

namespace zorvent::e2e {
namespace {

namespace fs = std::filesystem;

// Holds a reason from the start, so a caller that asks before Setup has run is told "not set up";
// nullopt means the world is ready.
std::optional<std::string> unavailable = std::string("not set up");
testing::TestPKI pki;
std::string scratch;

constexpr const char* kCABundle = "/etc/ssl/certs/ca-certificates.crt";

std::optional<std::string> bringUpLoopback() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string("socket: ") + std::strerror(errno);
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  std::optional<std::string> err;
  if (::ioctl(fd, SIOCGIFFLAGS, &ifr) != 0) {
    err = std::string("SIOCGIFFLAGS: ") + std::strerror(errno);
  } else {
    ifr.ifr_flags = short(ifr.ifr_flags | IFF_UP);
    if (::ioctl(fd, SIOCSIFFLAGS, &ifr) != 0)
      err = std::string("SIOCSIFFLAGS: ") + std::strerror(errno);
  }
  ::close(fd);
  return err;
}

// A bind mount changes what target shows without writing to the file beneath it. Both paths must
// exist already.
std::optional<std::string> bindOver(const std::string& source, const char* target) {
  if (::mount(source.c_str(), target, nullptr, MS_BIND, nullptr) != 0) {
    return std::string("bind ") + target + ": " + std::strerror(errno);
  }
  return std::nullopt;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Stops at the first step that fails and returns its reason; steps already taken are not undone.
std::optional<std::string> enter() {
  if (::geteuid() != 0) return std::string("needs root for private namespaces");
  if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
    return std::string("unshare: ") + std::strerror(errno);
  }
  // Mounts in the new namespace may still be shared with the host's. Without this, the binds below
  // could show up in the host's own /etc.
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("make mounts private: ") + std::strerror(errno);
  }
  if (auto e = bringUpLoopback()) return e;

  char tmpl[] = "/tmp/zorvent-e2e-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return std::string("mkdtemp failed");
  scratch = tmpl;
  ::chmod(scratch.c_str(), 0755);
  pki = testing::MakePKI(scratch,
                         {std::string(consts::ApexDomain()), std::string(consts::DownloadHost())});
  {
    // The block closes the stream, so the whole text is in the file before it is bound over
    // /etc/hosts.
    std::ofstream hosts(scratch + "/hosts");
    hosts << "127.0.0.1 localhost " << consts::ApexDomain() << " " << consts::DownloadHost()
          << "\n::1 localhost\n";
  }
  {
    // Must come before the bind below, after which kCABundle would show this very file. The
    // newline keeps the two PEM texts apart if the first lacks one at its end.
    std::ofstream bundle(scratch + "/ca-bundle.crt");
    bundle << slurp(kCABundle) << "\n" << slurp(pki.caFile);
  }
  for (const char* f : {"/hosts", "/ca-bundle.crt"}) ::chmod((scratch + f).c_str(), 0644);
  if (auto e = bindOver(scratch + "/hosts", "/etc/hosts")) return e;
  if (auto e = bindOver(scratch + "/ca-bundle.crt", kCABundle)) return e;
  return std::nullopt;
}

// Reads both pipes to their ends without letting either fill up.
void drain(int outFd, int errFd, std::string& out, std::string& err) {
  // Both descriptors are watched together: a child blocked on a full error pipe would never finish
  // its output if the two were read in turn.
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  int open = 2;
  char buf[4096];
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      // An ended pipe can report POLLHUP without POLLIN, so that counts as a reason to read too.
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      // A pipe ends with 0, but a pseudo-terminal's near end gives an error once the far end is
      // closed, so both count as the end. poll skips the -1 left here.
      if (n <= 0) {
        fds[i].fd = -1;
        --open;
        continue;
      }
      (i == 0 ? out : err).append(buf, std::size_t(n));
    }
  }
}

}  // namespace

void Setup() {
  unavailable = enter();
  if (unavailable) return;
  // Registered just when the world was made. A child of RunUpdater leaves by execve or _exit,
  // which run no exit handlers, so it cannot delete the folder.
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(scratch, ec);
  });
}

const std::optional<std::string>& Unavailable() {
  return unavailable;
}

const testing::TestPKI& PKI() {
  return pki;
}

void GiveAway(const std::string& path) {
  ::lchown(path.c_str(), kNobody, kNobody);
  std::error_code ec;
  // symlink_status does not follow links, so a link to a folder changes hands itself but the tree
  // it points to is left alone.
  if (!fs::is_directory(fs::symlink_status(path, ec))) return;
  for (auto it = fs::recursive_directory_iterator(path, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    ::lchown(it->path().c_str(), kNobody, kNobody);
  }
}

// A pipe or terminal that cannot be made gives the default Ran, with code -1, which also stands
// for a program ended by a signal. Code 125 means the child could not prepare itself, 127 that
// execve failed.
Ran RunUpdater(const std::vector<std::string>& args, const std::vector<std::string>& env,
               const std::string& stdinText, const std::string& exe, ErrTo errTo,
               const std::string& jail) {
  int in[2], out[2], err[2];
  // Close-on-exec keeps the spare ends out of the program; holding the write end of its own input,
  // it would never see that input end. The copies dup2 makes do not carry the flag.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return {};
  std::string terminal;  // the pseudo-terminal's far end
  if (errTo == ErrTo::Pipe) {
    if (::pipe2(err, O_CLOEXEC) != 0) return {};
  } else {
    err[0] = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (err[0] < 0 || ::grantpt(err[0]) != 0 || ::unlockpt(err[0]) != 0) return {};
    terminal = ::ptsname(err[0]);
    err[1] = -1;
  }
  // The pointers below refer into these strings, so the vector must be complete before they are
  // taken.
  std::vector<std::string> argvText{exe};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (auto& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envText = env;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    if (!terminal.empty()) {
      // Opened before chroot, since the terminal's path may not exist inside the jail.
      err[1] = ::open(terminal.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
      termios raw{};
      if (err[1] < 0 || ::tcgetattr(err[1], &raw) != 0) _exit(125);
      ::cfmakeraw(&raw);
      if (::tcsetattr(err[1], TCSANOW, &raw) != 0) _exit(125);
    }
    ::dup2(err[1], 2);
    // Needs root, so it comes before the ids are dropped.
    if (!jail.empty() && ::chroot(jail.c_str()) != 0) _exit(125);
    // Groups, then gid, then uid: once the uid is nobody's, the process may no longer change the
    // other two.
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
      _exit(125);
    // chroot leaves the working directory where it was, which would be outside the jail.
    if (::chdir("/") != 0) _exit(125);
    ::execve(exe.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  // The parent's copy of a write end has to go, or drain would never see the end of that pipe.
  if (err[1] >= 0) ::close(err[1]);
  if (!stdinText.empty()) {
    (void)!::write(in[1], stdinText.data(), stdinText.size());
  }
  ::close(in[1]);
  Ran r;
  drain(out[0], err[0], r.out, r.err);
  ::close(out[0]);
  ::close(err[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace zorvent::e2e
