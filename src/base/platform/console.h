// The console a person reads: whether a standard stream is one, and UTF-8
// text on it. One implementation file per system (console_posix.cpp,
// console_win32.cpp).
#pragma once

namespace zorvent::console {

// The standard streams.
enum class Stream { In, Out, Err };

// Whether the stream is a terminal (on Windows, a console) a person reads.
bool IsTerminal(Stream s);

// Makes the console show and read UTF-8 text (Windows; nothing elsewhere).
void UseUTF8();

// What the process can tell of how it was opened.
struct Opening {
  bool terminalIn = false, terminalOut = false, terminalErr = false;
  // Linux and macOS: the process has a controlling terminal (a script run
  // from Terminal has one even with every stream redirected; an app the
  // Finder opened has none).
  bool controllingTerminal = false;
  // Windows: the processes that share our console (1: made for us alone,
  // as when Explorer starts a console program); 0 elsewhere.
  int consoleProcesses = 0;
  // A person's desktop is there to show a window: on Windows the window
  // station is the interactive one; elsewhere, not a session over ssh.
  bool desktop = false;
};
Opening HowOpened();

}  // namespace zorvent::console
