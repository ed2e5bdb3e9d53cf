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

}  // namespace zorvent::console
