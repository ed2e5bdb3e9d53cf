// What the Windows platform files share: UTF-8 <-> UTF-16 at the system's
// door, and the system's error numbers as the portable ones the rest of the
// code compares with (a missing file is std::errc::no_such_file_or_directory
// here as on Linux). Included only by *_win32.cpp.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <string_view>
#include <system_error>

namespace zorvent::win32 {

// UTF-8 to UTF-16; bytes that are not UTF-8 become U+FFFD.
std::wstring Wide(std::string_view s);

// UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
std::string Narrow(std::wstring_view s);

// A Windows error number as the portable error it means; numbers without a
// portable meaning keep their own text.
std::error_code Code(DWORD err);

// Code(GetLastError()).
std::error_code LastError();

}  // namespace zorvent::win32
