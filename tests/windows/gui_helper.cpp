// What a person (and Windows' own programs) do to the updater's windows, for
// the end-to-end run under Wine. Built for the windowed subsystem, so that it
// has no console: a console program it starts gets one of its own, as when
// Explorer or Task Scheduler starts it.
//   gui_helper start <program> [args...]   starts the program as Explorer
//       does (CreateProcessW, no flags), waits, exits with its status
//   gui_helper press <title> <button> <needle> <texts> <go> <ms>   waits up
//       to <ms> for a visible window of that title holding that button and
//       a text that holds <needle>, writes the texts of the window and its
//       controls to <texts> (UTF-8, one a line), waits for the file <go>
//       (a screenshot is taken meanwhile), then presses the button; exits 0,
//       or 1 when no such window came
//   gui_helper choose <title> <folder> <ms>   waits for the folder chooser of
//       that title, types the folder into its name box and presses its OK
//       button
//   gui_helper list <title>   prints the controls of the windows of that
//       title (class, visibility, text), to see what a dialog is made of
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string narrow(const std::wstring& w) {
  if (w.empty()) return {};
  const int n =
      ::WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(std::size_t(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

std::wstring textOf(HWND h) {
  const int n = ::GetWindowTextLengthW(h);
  std::wstring t(std::size_t(n) + 1, L'\0');
  const int got = ::GetWindowTextW(h, t.data(), n + 1);
  t.resize(std::size_t(got));
  return t;
}

std::wstring classOf(HWND h) {
  wchar_t name[256];
  const int n = ::GetClassNameW(h, name, 256);
  return std::wstring(name, std::size_t(n));
}

std::vector<HWND> children(HWND top) {
  std::vector<HWND> all;
  ::EnumChildWindows(
      top,
      [](HWND h, LPARAM p) -> BOOL {
        reinterpret_cast<std::vector<HWND>*>(p)->push_back(h);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&all));
  return all;
}

std::vector<HWND> tops(const std::wstring& title) {
  struct Want {
    std::wstring title;
    std::vector<HWND> found;
  } want{title, {}};
  ::EnumWindows(
      [](HWND h, LPARAM p) -> BOOL {
        auto* w = reinterpret_cast<Want*>(p);
        if (::IsWindowVisible(h) && textOf(h) == w->title) w->found.push_back(h);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&want));
  return want.found;
}

HWND buttonIn(HWND top, const std::wstring& label) {
  for (HWND c : children(top)) {
    if (classOf(c) == L"Button" && ::IsWindowVisible(c) && textOf(c) == label) return c;
  }
  return nullptr;
}

std::wstring quoted(const std::wstring& a) {
  if (!a.empty() && a.find_first_of(L" \t\"") == std::wstring::npos) return a;
  std::wstring q = L"\"";
  std::size_t slashes = 0;
  for (wchar_t c : a) {
    if (c == L'\\') {
      ++slashes;
    } else {
      if (c == L'"') q.append(slashes + 1, L'\\');
      slashes = 0;
    }
    q += c;
  }
  q.append(slashes, L'\\');
  return q + L"\"";
}

int start(const std::vector<std::wstring>& command) {
  std::wstring line;
  for (const auto& a : command) line += (line.empty() ? L"" : L" ") + quoted(a);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(command[0].c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &si, &pi)) {
    return 120;
  }
  ::CloseHandle(pi.hThread);
  ::WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 121;
  ::GetExitCodeProcess(pi.hProcess, &code);
  ::CloseHandle(pi.hProcess);
  return int(code);
}

bool holds(HWND top, const std::wstring& needle) {
  for (HWND c : children(top)) {
    if (textOf(c).find(needle) != std::wstring::npos) return true;
  }
  return false;
}

int press(const std::wstring& title, const std::wstring& label, const std::wstring& needle,
          const std::wstring& out, const std::wstring& go, DWORD ms) {
  const DWORD until = ::GetTickCount() + ms;
  for (;;) {
    for (HWND top : tops(title)) {
      HWND b = buttonIn(top, label);
      if (b == nullptr || !holds(top, needle)) continue;
      // The texts once the window is drawn whole.
      ::Sleep(300);
      std::string texts = narrow(textOf(top)) + "\n";
      for (HWND c : children(top)) {
        if (!::IsWindowVisible(c)) continue;
        const std::wstring t = textOf(c);
        if (!t.empty()) texts += narrow(t) + "\n";
      }
      FILE* f = ::_wfopen((out + L".part").c_str(), L"wb");
      if (f == nullptr) return 2;
      std::fwrite(texts.data(), 1, texts.size(), f);
      std::fclose(f);
      ::MoveFileW((out + L".part").c_str(), out.c_str());
      while (::GetFileAttributesW(go.c_str()) == INVALID_FILE_ATTRIBUTES) {
        if (::GetTickCount() > until) return 1;
        ::Sleep(50);
      }
      ::PostMessageW(b, BM_CLICK, 0, 0);
      return 0;
    }
    if (::GetTickCount() > until) return 1;
    ::Sleep(100);
  }
}

int choose(const std::wstring& title, const std::wstring& folder, DWORD ms) {
  const DWORD until = ::GetTickCount() + ms;
  for (;;) {
    for (HWND top : tops(title)) {
      HWND edit = nullptr;
      for (HWND c : children(top)) {
        if (classOf(c) == L"Edit" && ::IsWindowVisible(c)) {
          edit = c;
          break;
        }
      }
      HWND ok = ::GetDlgItem(top, IDOK);
      if (edit == nullptr || ok == nullptr) continue;
      ::Sleep(300);
      ::SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(folder.c_str()));
      ::PostMessageW(ok, BM_CLICK, 0, 0);
      return 0;
    }
    if (::GetTickCount() > until) return 1;
    ::Sleep(100);
  }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int);
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  std::vector<std::wstring> a(argv + 1, argv + argc);
  if (a.size() >= 2 && a[0] == L"start") return start({a.begin() + 1, a.end()});
  if (a.size() == 7 && a[0] == L"press") {
    return press(a[1], a[2], a[3], a[4], a[5], DWORD(std::stoul(a[6])));
  }
  if (a.size() == 2 && a[0] == L"list") {
    std::string all;
    for (HWND top : tops(a[1])) {
      all += "window\n";
      for (HWND c : children(top)) {
        all += narrow(classOf(c)) + " " + (::IsWindowVisible(c) ? "visible " : "hidden ") +
               narrow(textOf(c)) + "\n";
      }
    }
    std::fwrite(all.data(), 1, all.size(), stdout);
    return 0;
  }
  if (a.size() == 4 && a[0] == L"choose") return choose(a[1], a[2], DWORD(std::stoul(a[3])));
  return 64;
}
