// The second process of the Windows platform tests.
//   win_helper echo <args...>          prints each argument on a line
//   win_helper exit <n>                exits with status n
//   win_helper lock <data> <ready> <go>  takes the run lock, makes <ready>,
//                                      waits for <go>, releases; exits 0, or
//                                      3 when another run held the lock
//   win_helper wait <ready> <go>       makes <ready>, waits for <go>
//   win_helper hold <file> <ready> <ms>  opens <file> sharing nothing (as a
//                                      scanner may), makes <ready>, lets go
//                                      after <ms> milliseconds
//   win_helper spawn <ready> <ms>      starts a copy of itself that keeps
//                                      this one's output open for <ms>, prints
//                                      "spawned", makes <ready>, exits 0
//   win_helper sleep <ms>              sleeps
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/file.h"
#include "base/platform/environment.h"
#include "base/platform/fs.h"
#include "base/platform/process.h"
#include "base/platform/win32.h"
#include "state/lock.h"

namespace {

void waitFor(const std::string& path) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!zorvent::file::Exists(path) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void make(const std::string& path) {
  (void)zorvent::file::Handle::Open(path,
                                    {zorvent::file::Access::Write, zorvent::file::Create::Keep});
}

int run(const std::vector<std::string>& a) {
  if (a.size() >= 1 && a[0] == "echo") {
    for (std::size_t i = 1; i < a.size(); ++i) std::printf("%s\n", a[i].c_str());
    return 0;
  }
  if (a.size() == 2 && a[0] == "exit") return std::stoi(a[1]);
  if (a.size() == 4 && a[0] == "lock") {
    auto lock = zorvent::state::Lock(
        a[1], [] { return std::chrono::system_clock::now(); }, zorvent::file::OS(),
        zorvent::process::Alive);
    if (!lock.ok()) return lock.error().is(zorvent::Kind::Locked) ? 3 : 1;
    make(a[2]);
    waitFor(a[3]);
    return (*lock)().ok() ? 0 : 1;
  }
  if (a.size() == 3 && a[0] == "wait") {
    make(a[1]);
    waitFor(a[2]);
    return 0;
  }
  if (a.size() == 4 && a[0] == "hold") {
    HANDLE h = ::CreateFileW(zorvent::win32::Wide(a[1]).c_str(), GENERIC_READ, 0, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 1;
    make(a[2]);
    ::Sleep(DWORD(std::stoi(a[3])));
    ::CloseHandle(h);
    return 0;
  }
  if (a.size() == 3 && a[0] == "spawn") {
    // A child that inherits our output and outlives us, as a service that
    // a system tool starts may.
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(self) + L"\" sleep " + zorvent::win32::Wide(a[2]);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    if (::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                         &pi) == 0) {
      return 1;
    }
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    std::printf("spawned\n");
    std::fflush(stdout);
    make(a[1]);
    return 0;
  }
  if (a.size() == 2 && a[0] == "sleep") {
    ::Sleep(DWORD(std::stoi(a[1])));
    return 0;
  }
  std::fprintf(stderr, "usage: win_helper echo|exit|lock|wait|hold|spawn|sleep ...\n");
  return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv);
int wmain(int argc, wchar_t** argv) {
  return run(zorvent::env::WideArguments(argc, argv));
}
