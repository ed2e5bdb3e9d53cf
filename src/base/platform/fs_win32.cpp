// The file system on Windows. Paths are UTF-8 above and UTF-16 at every call.
// Files are opened with every sharing right, so that, as on the other systems,
// a file another run has open can still be renamed or removed. A reparse point
// (a symbolic link or a junction) counts as a link and is never followed where
// a link would not be. Windows has no permission bits: read-only stands for a
// mode without 0200, and a program is named by its extension. A refusal
// because another program holds a file for a moment is tried again briefly.
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <random>
#include <vector>

#include "base/platform/fs.h"
#include "base/platform/win32.h"

#include <winioctl.h>

namespace zorvent::file {
namespace {

using win32::LastError;
using win32::Wide;

HANDLE handleOf(std::intptr_t native) {
  return reinterpret_cast<HANDLE>(native);
}

std::intptr_t nativeOf(HANDLE h) {
  return reinterpret_cast<std::intptr_t>(h);
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// 100 ns ticks since 1601 as a time point.
std::chrono::system_clock::time_point timeOf(FILETIME ft) {
  const std::int64_t ticks =
      (std::int64_t(ft.dwHighDateTime) << 32 | std::int64_t(ft.dwLowDateTime)) -
      116444736000000000LL;
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::nanoseconds(ticks * 100)));
}

bool isProgram(const std::string& path) {
  const auto dot = path.find_last_of('.');
  if (dot == std::string::npos) return false;
  std::string ext = path.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return ext == "exe" || ext == "bat" || ext == "cmd" || ext == "com";
}

Info infoOf(const BY_HANDLE_FILE_INFORMATION& fi, const std::string& path, bool asLink) {
  Info i;
  const DWORD a = fi.dwFileAttributes;
  i.type = asLink && (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? Type::Link
           : (a & FILE_ATTRIBUTE_DIRECTORY) != 0             ? Type::Directory
                                                             : Type::Regular;
  i.size = i.type == Type::Regular
               ? std::int64_t(std::uint64_t(fi.nFileSizeHigh) << 32 | fi.nFileSizeLow)
               : 0;
  if (i.type == Type::Directory) {
    i.mode = 0755;
  } else {
    i.mode = (a & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0644;
    if (isProgram(path)) i.mode |= 0111;
  }
  i.identity = {fi.dwVolumeSerialNumber,
                std::uint64_t(fi.nFileIndexHigh) << 32 | std::uint64_t(fi.nFileIndexLow)};
  i.modified = timeOf(fi.ftLastWriteTime);
  i.names = fi.nNumberOfLinks;
  return i;
}

// Opens path for its attributes only (a folder too), the link itself with
// NoFollow.
HANDLE openForFacts(const std::string& path, Links links) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (links == Links::NoFollow) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  return ::CreateFileW(Wide(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                       flags, nullptr);
}

DWORD attributesOf(const std::string& path) {
  return ::GetFileAttributesW(Wide(path).c_str());
}

// Clears the read-only mark that keeps a file from being removed or replaced,
// as the other systems let the folder's owner do.
bool clearReadOnly(const std::string& path) {
  const DWORD a = attributesOf(path);
  if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_READONLY) == 0) return false;
  return ::SetFileAttributesW(Wide(path).c_str(), a & ~DWORD(FILE_ATTRIBUTE_READONLY)) != 0;
}

// A file another program holds open without sharing (a virus scanner, an
// indexer, a backup tool) refuses to be opened, renamed or removed for a
// moment. Such a refusal is tried again for a short while before it counts:
// a sharing or lock violation, or refused access to a plain file that is
// neither a folder nor read-only (those are refusals of their own).
constexpr DWORD kBusyForMs = 3000;

bool busy(DWORD err, std::initializer_list<const std::string*> paths) {
  if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION) return true;
  if (err != ERROR_ACCESS_DENIED) return false;
  for (const std::string* p : paths) {
    const DWORD a = attributesOf(*p);
    if (a != INVALID_FILE_ATTRIBUTES &&
        (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) == 0) {
      return true;
    }
  }
  return false;
}

// Makes attempt (true when it worked) until it works or fails for a reason
// busy() does not name, or kBusyForMs have passed; 0 or the last error.
template <class Attempt>
DWORD retried(std::initializer_list<const std::string*> paths, Attempt attempt) {
  const ULONGLONG until = ::GetTickCount64() + kBusyForMs;
  DWORD pause = 10;
  for (;;) {
    if (attempt()) return 0;
    const DWORD err = ::GetLastError();
    if (!busy(err, paths) || ::GetTickCount64() + pause > until) return err;
    ::Sleep(pause);
    pause = std::min<DWORD>(pause * 2, 250);
  }
}

bool isEmptyFolder(const std::string& path) {
  const DWORD a = attributesOf(path);
  if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_DIRECTORY) == 0) return false;
  auto names = List(path);
  return names.ok() && names->empty();
}

// Removes one name: a file, an empty folder, or a link of either kind
// (never what it points at).
Result<void> removeOne(const std::string& path, bool foldersToo) {
  const DWORD a = attributesOf(path);
  if (a == INVALID_FILE_ATTRIBUTES) return Error::Os("remove", path, LastError());
  const std::wstring w = Wide(path);
  if ((a & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    if (!foldersToo && (a & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      return Error::Os("remove", path, win32::Code(ERROR_DIRECTORY));
    }
    if (::RemoveDirectoryW(w.c_str()) != 0) return Ok();
    return Error::Os("remove", path, LastError());
  }
  const auto remove = [&] { return ::DeleteFileW(w.c_str()) != 0; };
  const DWORD err = retried({&path}, remove);
  if (err == 0) return Ok();
  if (err == ERROR_ACCESS_DENIED && clearReadOnly(path) && retried({&path}, remove) == 0) {
    return Ok();
  }
  return Error::Os("remove", path, win32::Code(err));
}

}  // namespace

Result<Info> Stat(const std::string& path, Links links) {
  const char* op = links == Links::Follow ? "stat" : "lstat";
  HANDLE h = openForFacts(path, links);
  if (h == INVALID_HANDLE_VALUE) return Error::Os(op, path, LastError());
  BY_HANDLE_FILE_INFORMATION fi{};
  const bool got = ::GetFileInformationByHandle(h, &fi) != 0;
  const std::error_code ec = got ? std::error_code() : LastError();
  // Only a reparse point that names another place (a symbolic link, a
  // junction) is a link; others (a file kept in the cloud) are what they hold.
  bool asLink = links == Links::NoFollow;
  if (got && asLink && (fi.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    constexpr ULONG kNameSurrogate = 0x20000000;
    if (::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) != 0 &&
        (tag.ReparseTag & kNameSurrogate) == 0) {
      asLink = false;
    }
  }
  ::CloseHandle(h);
  if (!got) return Error::Os(op, path, ec);
  return infoOf(fi, path, asLink);
}

bool Exists(const std::string& path) {
  HANDLE h = openForFacts(path, Links::Follow);
  if (h == INVALID_HANDLE_VALUE) return false;
  ::CloseHandle(h);
  return true;
}

Result<std::vector<std::string>> List(const std::string& dir) {
  WIN32_FIND_DATAW fd{};
  std::string pattern = dir;
  if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
  pattern += '*';
  HANDLE h = ::FindFirstFileExW(Wide(pattern).c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch,
                                nullptr, 0);
  if (h == INVALID_HANDLE_VALUE) return Error::Os("open", dir, LastError());
  std::vector<std::string> names;
  DWORD err = 0;
  do {
    std::string n = win32::Narrow(fd.cFileName);
    if (n != "." && n != "..") names.push_back(std::move(n));
  } while (::FindNextFileW(h, &fd) != 0 || (err = ::GetLastError()) != ERROR_NO_MORE_FILES);
  ::FindClose(h);
  if (err != ERROR_NO_MORE_FILES) return Error::Os("readdir", dir, win32::Code(err));
  std::sort(names.begin(), names.end());
  return names;
}

Result<void> Rename(const std::string& from, const std::string& to) {
  const std::wstring f = Wide(from), t = Wide(to);
  const DWORD flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
  const auto move = [&] { return ::MoveFileExW(f.c_str(), t.c_str(), flags) != 0; };
  const DWORD err = retried({&from, &to}, move);
  if (err == 0) return Ok();
  // The other systems replace an empty folder, and a read-only file, in one
  // step; here each is cleared first.
  if ((err == ERROR_ACCESS_DENIED || err == ERROR_ALREADY_EXISTS) &&
      ((isEmptyFolder(to) && ::RemoveDirectoryW(t.c_str()) != 0) || clearReadOnly(to)) &&
      retried({&from, &to}, move) == 0) {
    return Ok();
  }
  return Error::Os("rename " + from, to, win32::Code(err));
}

Result<void> Link(const std::string& from, const std::string& to) {
  if (::CreateHardLinkW(Wide(to).c_str(), Wide(from).c_str(), nullptr) == 0) {
    return Error::Os("link " + from, to, LastError());
  }
  return Ok();
}

// The head of what FSCTL_GET_REPARSE_POINT gives for a symbolic link or a
// junction: the names follow in PathBuffer (the symbolic link's after its
// Flags field).
struct ReparseHead {
  ULONG ReparseTag;
  USHORT ReparseDataLength;
  USHORT Reserved;
  USHORT SubstituteNameOffset;
  USHORT SubstituteNameLength;
  USHORT PrintNameOffset;
  USHORT PrintNameLength;
};

Result<std::string> ReadLink(const std::string& path) {
  HANDLE h =
      ::CreateFileW(Wide(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Error::Os("readlink", path, LastError());
  std::vector<char> buf(16 * 1024);
  DWORD got = 0;
  const BOOL ok = ::DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, buf.data(),
                                    DWORD(buf.size()), &got, nullptr);
  const std::error_code ec = ok ? std::error_code() : LastError();
  ::CloseHandle(h);
  if (!ok) return Error::Os("readlink", path, ec);
  ReparseHead head{};
  if (got < sizeof head) {
    return Error::Os("readlink", path, std::make_error_code(std::errc::invalid_argument));
  }
  std::memcpy(&head, buf.data(), sizeof head);
  std::size_t names = sizeof head;
  if (head.ReparseTag == IO_REPARSE_TAG_SYMLINK) {
    names += sizeof(ULONG);  // Flags
  } else if (head.ReparseTag != IO_REPARSE_TAG_MOUNT_POINT) {
    // Other kinds (a file kept in the cloud, a deduplicated one) are no links.
    return Error::Os("readlink", path, std::make_error_code(std::errc::invalid_argument));
  }
  const std::size_t at = names + head.PrintNameOffset;
  if (head.PrintNameLength == 0 || at + head.PrintNameLength > got) {
    return Error::Os("readlink", path, std::make_error_code(std::errc::invalid_argument));
  }
  std::wstring name(head.PrintNameLength / sizeof(wchar_t), L'\0');
  std::memcpy(name.data(), buf.data() + at, head.PrintNameLength);
  return win32::Narrow(name);
}

Result<void> Symlink(const std::string& to, const std::string& path) {
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  const std::string dir = path.substr(0, path.find_last_of("\\/") + 1);
  const bool absolute = to.size() > 1 && (to[1] == ':' || to[0] == '\\' || to[0] == '/');
  const DWORD a = ::GetFileAttributesW(Wide(absolute ? to : dir + to).c_str());
  if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  }
  if (::CreateSymbolicLinkW(Wide(path).c_str(), Wide(to).c_str(), flags) == 0) {
    return Error::Os("symlink", path, LastError());
  }
  // Some systems answer that the link was made and make nothing (Wine 8):
  // the name must hold a reparse point now, else the link is refused.
  const DWORD made = ::GetFileAttributesW(Wide(path).c_str());
  if (made == INVALID_FILE_ATTRIBUTES || (made & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    return Error::Os("symlink", path, win32::Code(ERROR_NOT_SUPPORTED));
  }
  return Ok();
}

Result<void> Remove(const std::string& path) {
  return removeOne(path, true);
}

Result<void> RemoveFile(const std::string& path) {
  return removeOne(path, false);
}

Result<void> RemoveAll(const std::string& path) {
  const DWORD a = attributesOf(path);
  if (a == INVALID_FILE_ATTRIBUTES) {
    const std::error_code ec = LastError();
    if (ec == std::errc::no_such_file_or_directory) return Ok();
    return Error::Os("remove", path, ec);
  }
  if ((a & FILE_ATTRIBUTE_DIRECTORY) != 0 && (a & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    auto names = List(path);
    if (!names.ok()) return Error::Os("remove", path, names.error().cause());
    for (const std::string& n : *names) ZV_TRY(RemoveAll(path + "\\" + n));
  }
  return removeOne(path, true);
}

Result<void> MakeDir(const std::string& path, unsigned /*mode*/) {
  if (::CreateDirectoryW(Wide(path).c_str(), nullptr) == 0) {
    return Error::Os("mkdir", path, LastError());
  }
  return Ok();
}

Result<void> Chmod(const std::string& path, unsigned mode) {
  const DWORD a = attributesOf(path);
  if (a == INVALID_FILE_ATTRIBUTES) return Error::Os("chmod", path, LastError());
  if ((a & FILE_ATTRIBUTE_DIRECTORY) != 0) return Ok();
  const DWORD want =
      (mode & 0200) != 0 ? a & ~DWORD(FILE_ATTRIBUTE_READONLY) : a | FILE_ATTRIBUTE_READONLY;
  if (want != a && ::SetFileAttributesW(Wide(path).c_str(), want) == 0) {
    return Error::Os("chmod", path, LastError());
  }
  return Ok();
}

std::string Resolved(const std::string& path) {
  HANDLE h = openForFacts(path, Links::Follow);
  if (h == INVALID_HANDLE_VALUE) return path;
  std::wstring buf(32768, L'\0');
  const DWORD n =
      ::GetFinalPathNameByHandleW(h, buf.data(), DWORD(buf.size()), FILE_NAME_NORMALIZED);
  ::CloseHandle(h);
  if (n == 0 || n >= buf.size()) return path;
  buf.resize(n);
  if (buf.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    buf = L"\\\\" + buf.substr(8);
  } else if (buf.rfind(L"\\\\?\\", 0) == 0) {
    buf = buf.substr(4);
  }
  return win32::Narrow(buf);
}

// Windows writes a folder's entries with the change itself (renames ask for
// write-through); there is no separate flush of a folder. A folder that is
// not there is still reported.
Result<void> SyncDir(const std::string& dir) {
  HANDLE h = openForFacts(dir, Links::Follow);
  if (h == INVALID_HANDLE_VALUE) return Error::Os("open", dir, LastError());
  ::CloseHandle(h);
  return Ok();
}

Result<bool> SyncFileSystem(const std::string& path) {
  // Flushing a whole volume takes an administrator here.
  (void)path;
  return false;
}

std::string TempDir() {
  wchar_t buf[MAX_PATH + 2];
  const DWORD n = ::GetTempPathW(MAX_PATH + 2, buf);
  if (n == 0 || n > MAX_PATH + 1) return "C:\\Windows\\Temp";
  std::string dir = win32::Narrow(std::wstring_view(buf, n));
  while (dir.size() > 3 && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
  return dir;
}

Result<std::string> MakeTempDir(std::string_view prefix) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device rd;
  const std::string base = TempDir() + "\\" + std::string(prefix);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = base;
    for (int i = 0; i < 8; ++i) path += kLetters[rd() % (sizeof kLetters - 1)];
    if (::CreateDirectoryW(Wide(path).c_str(), nullptr) != 0) return path;
    if (::GetLastError() != ERROR_ALREADY_EXISTS) return Error::Os("mkdtemp", path, LastError());
  }
  return Error::Os("mkdtemp", base, win32::Code(ERROR_ALREADY_EXISTS));
}

Handle::Handle(Handle&& other) noexcept
    : path_(std::move(other.path_)), native_(other.native_), gate_(std::move(other.gate_)) {
  other.native_ = -1;
}

Handle& Handle::operator=(Handle&& other) noexcept {
  if (this != &other) {
    if (native_ != -1) ::CloseHandle(handleOf(native_));
    path_ = std::move(other.path_);
    native_ = other.native_;
    gate_ = std::move(other.gate_);
    other.native_ = -1;
  }
  return *this;
}

Handle::~Handle() {
  if (native_ != -1) ::CloseHandle(handleOf(native_));
}

Result<Handle> Handle::Open(const std::string& path, How how) {
  DWORD access = how.access == Access::Read    ? GENERIC_READ
                 : how.access == Access::Write ? GENERIC_WRITE
                                               : GENERIC_READ | GENERIC_WRITE;
  DWORD disposition = OPEN_EXISTING;
  switch (how.create) {
    case Create::No:
      break;
    case Create::Keep:
      disposition = OPEN_ALWAYS;
      break;
    case Create::Truncate:
      disposition = OPEN_ALWAYS;
      break;
    case Create::New:
      disposition = CREATE_NEW;
      break;
  }
  DWORD flags = (how.perm & 0200) != 0 ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  if (how.links == Links::NoFollow) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  const std::wstring w = Wide(path);
  HANDLE h = INVALID_HANDLE_VALUE;
  const DWORD err = retried({&path}, [&] {
    h = ::CreateFileW(w.c_str(), access, kShareAll, nullptr, disposition, flags, nullptr);
    return h != INVALID_HANDLE_VALUE;
  });
  if (h == INVALID_HANDLE_VALUE) return Error::Os("open", path, win32::Code(err));
  Handle out;
  out.path_ = path;
  out.native_ = nativeOf(h);
  if (how.links == Links::NoFollow) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) != 0 &&
        (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      return Error::Os("open", path,
                       std::make_error_code(std::errc::too_many_symbolic_link_levels));
    }
  }
  if (how.create == Create::Truncate) ZV_TRY(out.Truncate(0));
  return out;
}

bool Handle::IsOpen() const {
  return native_ != -1;
}

Result<std::size_t> Handle::Read(char* buf, std::size_t size) {
  DWORD n = 0;
  const DWORD want = DWORD(std::min<std::size_t>(size, 1u << 30));
  if (::ReadFile(handleOf(native_), buf, want, &n, nullptr) == 0) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_HANDLE_EOF || err == ERROR_BROKEN_PIPE) return std::size_t(0);
    return Error::Os("read", path_, win32::Code(err));
  }
  return std::size_t(n);
}

Result<std::size_t> Handle::ReadAt(char* buf, std::size_t size, std::int64_t at) {
  // A positioned read moves the file's place on Windows; it is put back.
  LARGE_INTEGER zero{}, here{};
  if (::SetFilePointerEx(handleOf(native_), zero, &here, FILE_CURRENT) == 0) {
    return Error::Os("read", path_, LastError());
  }
  OVERLAPPED ov{};
  ov.Offset = DWORD(std::uint64_t(at) & 0xFFFFFFFFu);
  ov.OffsetHigh = DWORD(std::uint64_t(at) >> 32);
  DWORD n = 0;
  const DWORD want = DWORD(std::min<std::size_t>(size, 1u << 30));
  const bool ok = ::ReadFile(handleOf(native_), buf, want, &n, &ov) != 0;
  const DWORD err = ok ? 0 : ::GetLastError();
  ::SetFilePointerEx(handleOf(native_), here, nullptr, FILE_BEGIN);
  if (!ok && err != ERROR_HANDLE_EOF) return Error::Os("read", path_, win32::Code(err));
  return std::size_t(ok ? n : 0);
}

Result<void> Handle::Write(std::string_view data) {
  if (auto e = gated("write")) return *e;
  while (!data.empty()) {
    DWORD n = 0;
    const DWORD want = DWORD(std::min<std::size_t>(data.size(), 1u << 30));
    if (::WriteFile(handleOf(native_), data.data(), want, &n, nullptr) == 0) {
      return Error::Os("write", path_, LastError());
    }
    data.remove_prefix(n);
  }
  return Ok();
}

Result<void> Handle::Truncate(std::int64_t size) {
  FILE_END_OF_FILE_INFO eof{};
  eof.EndOfFile.QuadPart = size;
  if (::SetFileInformationByHandle(handleOf(native_), FileEndOfFileInfo, &eof, sizeof eof) == 0) {
    return Error::Os("truncate", path_, LastError());
  }
  return Ok();
}

Result<void> Handle::Seek(std::int64_t at) {
  LARGE_INTEGER to{};
  to.QuadPart = at;
  if (::SetFilePointerEx(handleOf(native_), to, nullptr, FILE_BEGIN) == 0) {
    return Error::Os("seek", path_, LastError());
  }
  return Ok();
}

Result<void> Handle::Sync() {
  if (auto e = gated("sync")) return *e;
  if (::FlushFileBuffers(handleOf(native_)) != 0) return Ok();
  const DWORD err = ::GetLastError();
  if (err != ERROR_ACCESS_DENIED) return Error::Os("sync", path_, win32::Code(err));
  // Only a handle open for writing can flush on Windows: a second one, for a
  // read-only file with its mark lifted for the moment.
  HANDLE w = ::ReOpenFile(handleOf(native_), GENERIC_WRITE, kShareAll, 0);
  const bool lifted = w == INVALID_HANDLE_VALUE && clearReadOnly(path_);
  if (lifted) w = ::ReOpenFile(handleOf(native_), GENERIC_WRITE, kShareAll, 0);
  const bool flushed = w != INVALID_HANDLE_VALUE && ::FlushFileBuffers(w) != 0;
  const std::error_code ec = flushed ? std::error_code() : LastError();
  if (w != INVALID_HANDLE_VALUE) ::CloseHandle(w);
  if (lifted) (void)file::Chmod(path_, 0444);
  if (!flushed) return Error::Os("sync", path_, ec.value() != 0 ? ec : win32::Code(err));
  return Ok();
}

Result<Info> Handle::Stat() const {
  BY_HANDLE_FILE_INFORMATION fi{};
  if (::GetFileInformationByHandle(handleOf(native_), &fi) == 0) {
    return Error::Os("stat", path_, LastError());
  }
  return infoOf(fi, path_, false);
}

Result<void> Handle::Chmod(unsigned mode) {
  // The handle may be open for reading only; a second one for attributes.
  HANDLE h =
      ::ReOpenFile(handleOf(native_), FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES, kShareAll, 0);
  if (h == INVALID_HANDLE_VALUE) return Error::Os("chmod", path_, LastError());
  FILE_BASIC_INFO basic{};
  bool ok = ::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) != 0;
  if (ok && (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    const DWORD was = basic.FileAttributes;
    basic.FileAttributes =
        (mode & 0200) != 0 ? was & ~DWORD(FILE_ATTRIBUTE_READONLY) : was | FILE_ATTRIBUTE_READONLY;
    if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (basic.FileAttributes != was) {
      ok = ::SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic) != 0;
    }
  }
  const std::error_code ec = ok ? std::error_code() : LastError();
  ::CloseHandle(h);
  if (!ok) return Error::Os("chmod", path_, ec);
  return Ok();
}

Result<void> Handle::LockExclusive() {
  OVERLAPPED ov{};
  if (::LockFileEx(handleOf(native_), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &ov) == 0) {
    return Error::Os("lock", path_, LastError());
  }
  return Ok();
}

Result<bool> Handle::TryLockExclusive() {
  OVERLAPPED ov{};
  if (::LockFileEx(handleOf(native_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                   MAXDWORD, MAXDWORD, &ov) == 0) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) return false;
    return Error::Os("lock", path_, win32::Code(err));
  }
  return true;
}

Result<void> Handle::Close() {
  HANDLE h = handleOf(native_);
  native_ = -1;
  if (::CloseHandle(h) == 0) return Error::Os("close", path_, LastError());
  return Ok();
}

// A folder cannot be locked on Windows; the guard is a lock on a file of its
// own inside the folder, which stays (an empty file) between runs.
Result<FolderGuard> FolderGuard::Take(const std::string& dir) {
  const DWORD a = attributesOf(dir);
  if (a == INVALID_FILE_ATTRIBUTES) return Error::Os("open", dir, LastError());
  FolderGuard g;
  g.held_ = ZV_TRY(Handle::Open(dir + "\\.guard", {Access::ReadWrite, Create::Keep}));
  ZV_TRY(g.held_.LockExclusive());
  return g;
}

}  // namespace zorvent::file
