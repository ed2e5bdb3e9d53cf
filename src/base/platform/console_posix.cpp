// The console on Linux and macOS: a terminal, already UTF-8.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <initializer_list>

#include "base/platform/console.h"

namespace zorvent::console {

// The Linux and macOS side tests each stream's descriptor with isatty, and HowOpened adds a probe
// of /dev/tty and a look at the ssh environment variables.
void UseUTF8() {}

bool IsTerminal(Stream s) {
  return ::isatty(s == Stream::In ? 0 : s == Stream::Out ? 1 : 2) == 1;
}

Opening HowOpened() {
  Opening o;
  o.terminalIn = IsTerminal(Stream::In);
  o.terminalOut = IsTerminal(Stream::Out);
  o.terminalErr = IsTerminal(Stream::Err);
  // /dev/tty stands for the controlling terminal, so the open fails in a process without one,
  // wherever its streams lead.
  if (const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC); tty >= 0) {
    o.controllingTerminal = true;
    ::close(tty);
  }
  o.desktop = true;
  for (const char* name : {"SSH_CONNECTION", "SSH_CLIENT", "SSH_TTY"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != 0) o.desktop = false;
  }
  return o;
}

}  // namespace zorvent::console
