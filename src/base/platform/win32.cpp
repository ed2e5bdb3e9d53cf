// Text and error numbers at the Windows system's door.
#include "base/platform/win32.h"

namespace zorvent::win32 {
namespace {

// The system's error numbers with the system's own messages, compared with
// the portable conditions through their meaning.
class Category : public std::error_category {
 public:
  const char* name() const noexcept override { return "windows"; }

  std::string message(int ev) const override {
    wchar_t* buf = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in buf, hence the
    // cast of &buf and the LocalFree below. Inserts are ignored because no arguments are given to
    // fill them.
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, DWORD(ev), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
        reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string m = n > 0 ? Narrow(std::wstring_view(buf, n)) : std::string();
    if (buf != nullptr) ::LocalFree(buf);
    // System messages end in a full stop and a line break, which would split a longer error text:
    // "Access is denied.\r\n" becomes "Access is denied".
    while (!m.empty() &&
           (m.back() == '\r' || m.back() == '\n' || m.back() == ' ' || m.back() == '.')) {
      m.pop_back();
    }
    return m.empty() ? "error " + std::to_string(ev) : m;
  }

  std::error_condition default_error_condition(int ev) const noexcept override {
    // This is what lets a comparison with a std::errc value succeed; the error code itself keeps
    // its Windows number and message.
    switch (DWORD(ev)) {
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
      case ERROR_INVALID_DRIVE:
      case ERROR_BAD_NETPATH:
      case ERROR_BAD_NET_NAME:
      case ERROR_MOD_NOT_FOUND:
        return std::errc::no_such_file_or_directory;
      case ERROR_ACCESS_DENIED:
      case ERROR_WRITE_PROTECT:
      case ERROR_CURRENT_DIRECTORY:
      case ERROR_PRIVILEGE_NOT_HELD:
        return std::errc::permission_denied;
      case ERROR_SHARING_VIOLATION:
      case ERROR_LOCK_VIOLATION:
      case ERROR_BUSY:
        return std::errc::device_or_resource_busy;
      case ERROR_ALREADY_EXISTS:
      case ERROR_FILE_EXISTS:
        return std::errc::file_exists;
      case ERROR_DISK_FULL:
      case ERROR_HANDLE_DISK_FULL:
        return std::errc::no_space_on_device;
      case ERROR_DIR_NOT_EMPTY:
        return std::errc::directory_not_empty;
      case ERROR_NOT_SAME_DEVICE:
        return std::errc::cross_device_link;
      case ERROR_DIRECTORY:
        return std::errc::not_a_directory;
      case ERROR_NOT_ENOUGH_MEMORY:
      case ERROR_OUTOFMEMORY:
        return std::errc::not_enough_memory;
      case ERROR_INVALID_PARAMETER:
      case ERROR_INVALID_NAME:
        return std::errc::invalid_argument;
      case ERROR_CANT_RESOLVE_FILENAME:
        return std::errc::too_many_symbolic_link_levels;
      case ERROR_FILENAME_EXCED_RANGE:
        return std::errc::filename_too_long;
      case ERROR_BROKEN_PIPE:
        return std::errc::broken_pipe;
      case ERROR_CRC:
      case ERROR_IO_DEVICE:
        return std::errc::io_error;
      default:
        // Stays in this category, so an unlisted number equals no portable condition.
        return {ev, *this};
    }
  }
};

}  // namespace

std::wstring Wide(std::string_view s) {
  // The conversion call treats a length of zero as an error, so empty text returns early.
  if (s.empty()) return {};
  // The first call measures and the second fills. The length is passed explicitly, so s needs no
  // terminator and none is counted in n.
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring out(std::size_t(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view s) {
  if (s.empty()) return {};
  const int n =
      ::WideCharToMultiByte(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0, nullptr, nullptr);
  // n counts bytes and can exceed s.size(): U+AC00 is one UTF-16 unit but three bytes in UTF-8.
  std::string out(std::size_t(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, s.data(), int(s.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::error_code Code(DWORD err) {
  // Error codes hold a pointer to their category and categories compare by address, so there must
  // be a single instance that outlives the codes.
  static const Category category;
  return {int(err), category};
}

std::error_code LastError() {
  return Code(::GetLastError());
}

}  // namespace zorvent::win32
