// The console on Windows.
#include "base/platform/console.h"
#include "base/platform/win32.h"

namespace zorvent::console {
namespace {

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
  // The call succeeds only on a console handle, so a stream redirected to a file or a pipe gives
  // false. The mode it fetches is not used.
  return ::GetConsoleMode(standard(s), &mode) != 0;
}

}  // namespace zorvent::console
