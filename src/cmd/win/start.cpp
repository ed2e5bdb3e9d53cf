// ZorventUpdaterStart.exe, the program the scheduled task starts. It is built
// for the windowed subsystem, so Windows gives it no console and nothing
// shows; it starts the updater beside it (ZorventUpdater.exe in its own
// folder, never one found on a search path) with its own arguments and no
// console window, waits for it and ends with its exit status. The updater
// runs in a job that ends with this process, so that the task's time limit,
// which ends this process, ends the run too.
#include <windows.h>

#include <string>

namespace {

// The arguments after the program's own name, exactly as they were given.
const wchar_t* argumentsOf(const wchar_t* line) {
  if (*line == L'"') {
    ++line;
    while (*line != 0 && *line != L'"') ++line;
    if (*line == L'"') ++line;
  } else {
    while (*line != 0 && *line != L' ' && *line != L'\t') ++line;
  }
  while (*line == L' ' || *line == L'\t') ++line;
  return line;
}

// The status of a run that never started: "write or other failure".
constexpr DWORD kFailed = 4;

DWORD start() {
  std::wstring self(32768, L'\0');
  const DWORD n = ::GetModuleFileNameW(nullptr, self.data(), DWORD(self.size()));
  if (n == 0 || n >= self.size()) return kFailed;
  self.resize(n);
  const auto slash = self.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return kFailed;
  const std::wstring exe = self.substr(0, slash + 1) + L"ZorventUpdater.exe";
  std::wstring line = L"\"" + exe + L"\"";
  if (const wchar_t* rest = argumentsOf(::GetCommandLineW()); *rest != 0) {
    line += L" ";
    line += rest;
  }
  HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
  if (job != nullptr) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limit{};
    limit.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    (void)::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limit, sizeof limit);
  }
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE,
                        CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT, nullptr,
                        nullptr, &si, &pi)) {
    return kFailed;
  }
  if (job != nullptr) (void)::AssignProcessToJobObject(job, pi.hProcess);
  ::ResumeThread(pi.hThread);
  ::CloseHandle(pi.hThread);
  ::WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = kFailed;
  if (!::GetExitCodeProcess(pi.hProcess, &code)) code = kFailed;
  ::CloseHandle(pi.hProcess);
  return code;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int);
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  return int(start());
}
