// The console on Linux and macOS: a terminal, already UTF-8.
#include <unistd.h>

#include "base/platform/console.h"

namespace zorvent::console {

void UseUTF8() {}

bool IsTerminal(Stream s) {
  return ::isatty(s == Stream::In ? 0 : s == Stream::Out ? 1 : 2) == 1;
}

}  // namespace zorvent::console
