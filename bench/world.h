// Shared by the benchmarks that run the real updater inside the private
// namespaces of the end-to-end tests: a home whose Chrome profiles load 4
// extension folders, and runs of an updater as the user "nobody".
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "consts/consts.h"
#include "e2e/namespace.h"
#include "support/tree.h"

namespace zorvent::bench {

inline constexpr int kFolders = 4;

struct Home {
  std::string home;
  std::vector<std::string> folders;
  std::string data() const { return home + "/.local/share/zorvent/updater"; }
};

// A home under root with 4 Chrome profiles, each loading its own folder that
// holds files; handed to "nobody".
inline Home PlantHome(const std::string& root, const testing::Files& files) {
  Home h{root + "/home", {}};
  for (const char* p : {"Default", "Profile 1", "Profile 2", "Profile 3"}) {
    const std::string ext = h.home + "/extensions/" + p;
    testing::Plant(ext, files);
    testing::WriteFile(h.home + "/.config/google-chrome/" + p + "/Preferences",
                       R"({"extensions":{"settings":{")" + std::string(consts::ExtensionID()) +
                           R"(":{"path":")" + ext + R"("}}}})");
    h.folders.push_back(ext);
  }
  e2e::GiveAway(h.home);
  return h;
}

// Starts exe as "nobody" with home as its home; standard input at its end,
// output thrown away.
inline pid_t Start(const std::string& exe, const std::string& home,
                   const std::vector<std::string>& args) {
  std::vector<std::string> argvText{exe};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<std::string> envText{"HOME=" + home, "LANG=en_US.UTF-8", "PATH=/usr/bin:/bin"};
  std::vector<char*> argv, envp;
  for (auto& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    if (::setgroups(0, nullptr) != 0 || ::setgid(e2e::kNobody) != 0 ||
        ::setuid(e2e::kNobody) != 0 || ::chdir("/") != 0) {
      _exit(125);
    }
    ::execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

// Waits for a run; its exit code, or -1 when it did not exit.
inline int Finish(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace zorvent::bench
