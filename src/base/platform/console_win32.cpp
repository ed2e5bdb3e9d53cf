// The console on Windows.
#include "base/platform/console.h"
#include "base/platform/win32.h"

namespace zorvent::console {
namespace {

// Answers the console questions through the standard handles, looked up anew for each test;
// HowOpened joins those tests with the console's process count and the window station's flags.
HANDLE standard(Stream s) {
  return ::GetStdHandle(s == Stream::In    ? STD_INPUT_HANDLE
                        : s == Stream::Out ? STD_OUTPUT_HANDLE
                                           : STD_ERROR_HANDLE);
}

}  // namespace

void UseUTF8() {
  ::SetConsoleOutputCP(CP_UTF8);
  ::SetConsoleCP(CP_UTF8);
}

bool IsTerminal(Stream s) {
  DWORD mode = 0;
  return ::GetConsoleMode(standard(s), &mode) != 0;
}

Opening HowOpened() {
  Opening o;
  o.terminalIn = IsTerminal(Stream::In);
  o.terminalOut = IsTerminal(Stream::Out);
  o.terminalErr = IsTerminal(Stream::Err);
  DWORD ids[4];
  // The call returns the full count even when four slots are too few: 6 processes give 6. It gives
  // 0 when it fails.
  o.consoleProcesses = int(::GetConsoleProcessList(ids, 4));
  USEROBJECTFLAGS flags{};
  HWINSTA station = ::GetProcessWindowStation();
  o.desktop = station != nullptr &&
              ::GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, nullptr) &&
              (flags.dwFlags & WSF_VISIBLE) != 0;
  return o;
}

}  // namespace zorvent::console
