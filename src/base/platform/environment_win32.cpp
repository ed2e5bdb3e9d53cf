// The environment of the process on Windows: its variables, the user and
// the arguments, in UTF-8.
#include "base/platform/environment.h"
#include "base/platform/win32.h"

namespace zorvent::env {

using win32::Wide;

std::string Get(std::string_view name) {
  const std::wstring w = Wide(name);
  // With no buffer the call returns the size needed, terminating null included, or 0 when the
  // variable is not set.
  const DWORD n = ::GetEnvironmentVariableW(w.c_str(), nullptr, 0);
  if (n == 0) return "";
  std::wstring buf(n, L'\0');
  const DWORD got = ::GetEnvironmentVariableW(w.c_str(), buf.data(), n);
  // On success the count leaves out the null and is below n; n or more means the value grew
  // between the two calls.
  if (got == 0 || got >= n) return "";
  buf.resize(got);
  return win32::Narrow(buf);
}

std::string HomeDir() {
  std::string home = Get("USERPROFILE");
  if (home.empty()) home = Get("HOMEDRIVE") + Get("HOMEPATH");
  return home;
}

std::vector<std::string> WideArguments(int argc, wchar_t** argv) {
  std::vector<std::string> out;
  for (int i = 1; i < argc; ++i) out.push_back(win32::Narrow(argv[i]));
  return out;
}

std::int64_t UserID() {
  return 0;
}

std::string UserName() {
  wchar_t buf[257];
  DWORD n = 257;
  if (::GetUserNameW(buf, &n) == 0 || n == 0) return "";
  // n now counts the terminating null too, so the view stops one short.
  return win32::Narrow(std::wstring_view(buf, n - 1));
}

std::string DisplayLanguage() {
  wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
  const int n = ::LCIDToLocaleName(MAKELCID(::GetUserDefaultUILanguage(), SORT_DEFAULT), name,
                                   LOCALE_NAME_MAX_LENGTH, 0);
  // The length includes the terminating null, so 1 would be an empty name and 0 is a failure.
  if (n <= 1) return "";
  return win32::Narrow(std::wstring_view(name, std::size_t(n - 1)));
}

}  // namespace zorvent::env
