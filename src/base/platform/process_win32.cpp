// Processes on Windows.
#include <algorithm>
#include <chrono>
#include <limits>
#include <vector>

#include "base/platform/process.h"
#include "base/platform/win32.h"
#include "base/text.h"

namespace zorvent::process {
namespace {

using win32::LastError;
using win32::Wide;

// One argument as the C runtime's parser (CommandLineToArgvW) reads it back:
// quoted when it has a space, a tab or a quote, backslashes doubled only where
// they come before a quote.
std::wstring quoted(const std::wstring& a) {
  // An empty argument must be quoted too, or it would vanish from the command line.
  if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos) return a;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : a) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Before a quote, n backslashes become 2n+1: n pairs that read back as n, and one that escapes
    // the quote. One backslash and a quote thus become three backslashes and a quote. Before other
    // characters the run is kept as it is.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

// A handle closed on every way out.
struct Owned {
  HANDLE h = nullptr;
  Owned() = default;
  explicit Owned(HANDLE x) : h(x) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { reset(); }
  void reset() {
    // Both values mean no handle: OpenProcess fails with null, CreateFileW with
    // INVALID_HANDLE_VALUE.
    if (h != nullptr && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    // Cleared so that the destructor closes nothing twice after an early reset.
    h = nullptr;
  }
};

}  // namespace

std::int64_t CurrentPid() {
  return std::int64_t(::GetCurrentProcessId());
}

Result<std::string> ExecutablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), DWORD(buf.size()));
    if (n == 0) return Error::Os("GetModuleFileName", LastError());
    // A path that does not fit is cut and the buffer's size returned, so only a smaller n is a
    // whole path. Otherwise the buffer doubles, from 260 to 520 and on.
    if (n < buf.size()) {
      buf.resize(n);
      return win32::Narrow(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

std::optional<std::string> BackgroundStarter() {
  // Resource 101 of the executable (cmd/win/start.cpp, built beside it).
  HRSRC found = ::FindResourceW(nullptr, MAKEINTRESOURCEW(101), MAKEINTRESOURCEW(10));
  if (found == nullptr) return std::nullopt;
  HGLOBAL loaded = ::LoadResource(nullptr, found);
  const DWORD size = ::SizeofResource(nullptr, found);
  const void* bytes = loaded != nullptr ? ::LockResource(loaded) : nullptr;
  if (bytes == nullptr || size == 0) return std::nullopt;
  return std::string(static_cast<const char*>(bytes), size);
}

bool Alive(std::int64_t pid) {
  // A larger number would wrap in the cast to DWORD and name another process.
  if (pid < 1 || pid > std::int64_t(std::numeric_limits<DWORD>::max())) return false;
  Owned p(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid)));
  // A process that refuses us is still there.
  if (p.h == nullptr) return ::GetLastError() == ERROR_ACCESS_DENIED;
  // A process handle is signalled once the process has ended, so a wait of zero that times out
  // means it still runs. Opening it is not proof enough, as an ended process can be opened while
  // someone holds a handle to it.
  return ::WaitForSingleObject(p.h, 0) == WAIT_TIMEOUT;
}

Output Run(const std::string& name, const std::vector<std::string>& args, Streams streams,
           std::chrono::milliseconds limit) {
  Output out;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Owned readEnd, writeEnd;
  if (::CreatePipe(&readEnd.h, &writeEnd.h, &inherit, 0) == 0) {
    out.err = Error::Os("pipe", LastError());
    return out;
  }
  ::SetHandleInformation(readEnd.h, HANDLE_FLAG_INHERIT, 0);
  Owned nul(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          &inherit, OPEN_EXISTING, 0, nullptr));

  // The child inherits its standard streams and nothing else of ours (a
  // handle list; without one it would get every inheritable handle).
  HANDLE given[2] = {writeEnd.h, nul.h};
  SIZE_T listSize = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
  std::vector<char> listBuf(listSize);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listBuf.data());
  const bool limited = ::InitializeProcThreadAttributeList(list, 1, 0, &listSize) != 0 &&
                       ::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                                   given, sizeof given, nullptr, nullptr) != 0;

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = nul.h;
  si.StartupInfo.hStdOutput = writeEnd.h;
  si.StartupInfo.hStdError = streams == Streams::Combined ? writeEnd.h : nul.h;
  if (limited) si.lpAttributeList = list;

  const bool lookUp = name.find_first_of("/\\") == std::string::npos;
  const std::wstring program = Wide(name);
  std::wstring line =
      program.find_first_of(L" \t") == std::wstring::npos ? program : L"\"" + program + L"\"";
  for (const std::string& a : args) line += L" " + quoted(Wide(a));

  PROCESS_INFORMATION pi{};
  const DWORD flags =
      CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | (limited ? EXTENDED_STARTUPINFO_PRESENT : 0);
  const BOOL started =
      ::CreateProcessW(lookUp ? nullptr : program.c_str(), line.data(), nullptr, nullptr, TRUE,
                       flags, nullptr, nullptr, &si.StartupInfo, &pi);
  const DWORD startErr = started ? 0 : ::GetLastError();
  if (limited) ::DeleteProcThreadAttributeList(list);
  writeEnd.reset();
  nul.reset();
  if (!started) {
    if (lookUp && startErr == ERROR_FILE_NOT_FOUND) {
      out.err = Error::Text(text::Quote(name) + ": no such program on the search path (%PATH%)");
    } else {
      out.err = Error::Os("start", name, win32::Code(startErr));
    }
    return out;
  }
  Owned process(pi.hProcess), thread(pi.hThread);
  // What has arrived is read without blocking while the program is watched:
  // its end ends the run even when a service it started keeps the pipe open.
  char buf[4096];
  auto drain = [&] {
    for (;;) {
      DWORD ready = 0, n = 0;
      if (::PeekNamedPipe(readEnd.h, nullptr, 0, nullptr, &ready, nullptr) == 0 || ready == 0) {
        return;
      }
      if (::ReadFile(readEnd.h, buf, std::min<DWORD>(ready, sizeof buf), &n, nullptr) == 0 ||
          n == 0) {
        return;
      }
      out.combined.append(buf, n);
    }
  };
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool timedOut = false;
  for (;;) {
    drain();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::TerminateProcess(process.h, 1);
      ::WaitForSingleObject(process.h, INFINITE);
      timedOut = true;
      break;
    }
    const DWORD pause = DWORD(std::min<std::int64_t>(left.count(), 20));
    if (::WaitForSingleObject(process.h, pause) == WAIT_OBJECT_0) break;
  }
  drain();
  if (timedOut) {
    out.err = TimedOut(limit);
    return out;
  }
  DWORD code = 0;
  if (::GetExitCodeProcess(process.h, &code) == 0) {
    out.err = Error::Os("wait", LastError());
  } else if (code != 0) {
    out.err = Error::Text("exit status " + std::to_string(code));
  }
  return out;
}

}  // namespace zorvent::process
