// The windowed front end's dialogs on Windows: Task Dialogs (the common
// controls of version 6, which the application manifest asks for) and the
// system's folder chooser. The progress window runs on a thread of its own,
// with its own message loop, while the run works; every other dialog is
// modal on the run's thread.
// windows.h (through win32.h) comes before the headers that build on it.
#include "base/platform/win32.h"

#include <commctrl.h>
#include <shobjidl.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "ui/windowed.h"

namespace zorvent::ui {
namespace {

using win32::Narrow;
using win32::Wide;

using TaskDialogFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

// TaskDialogIndirect exists only in the common controls of version 6; looked
// up when needed, so that a missing one falls back to a message box instead
// of the program not starting.
TaskDialogFn taskDialog() {
  static const TaskDialogFn fn = [] {
    HMODULE comctl = ::LoadLibraryW(L"comctl32.dll");
    if (comctl == nullptr) return TaskDialogFn(nullptr);
    return reinterpret_cast<TaskDialogFn>(
        reinterpret_cast<void*>(::GetProcAddress(comctl, "TaskDialogIndirect")));
  }();
  return fn;
}

constexpr int kFirstButton = 100;

PCWSTR iconOf(Icon i) {
  return i == Icon::Info      ? TD_INFORMATION_ICON
         : i == Icon::Warning ? TD_WARNING_ICON
                              : TD_ERROR_ICON;
}

class Win32Dialogs final : public Dialogs {
 public:
  explicit Win32Dialogs(std::string closeLabel) : close_(Wide(closeLabel)) {}
  ~Win32Dialogs() override { EndProgress(); }

  std::optional<std::size_t> Show(const Dialog& d) override {
    const std::wstring title = Wide(d.title), heading = Wide(d.heading), body = Wide(d.body);
    std::vector<std::wstring> labels;
    for (const auto& b : d.buttons) labels.push_back(Wide(b));
    if (TaskDialogFn fn = taskDialog()) {
      std::vector<TASKDIALOG_BUTTON> buttons;
      for (std::size_t i = 0; i < labels.size(); ++i) {
        buttons.push_back({kFirstButton + int(i), labels[i].c_str()});
      }
      TASKDIALOGCONFIG c{};
      c.cbSize = sizeof c;
      c.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION;
      c.pszWindowTitle = title.c_str();
      c.pszMainIcon = iconOf(d.icon);
      c.pszMainInstruction = heading.empty() ? nullptr : heading.c_str();
      c.pszContent = body.empty() ? nullptr : body.c_str();
      c.cButtons = UINT(buttons.size());
      c.pButtons = buttons.data();
      c.nDefaultButton = kFirstButton + int(d.defaultButton);
      int pressed = 0;
      if (SUCCEEDED(fn(&c, &pressed, nullptr, nullptr))) {
        if (pressed >= kFirstButton && pressed < kFirstButton + int(buttons.size())) {
          return std::size_t(pressed - kFirstButton);
        }
        return std::nullopt;
      }
    }
    // Without task dialogs: a message box, its Yes for the first of two.
    std::wstring text = heading;
    if (!body.empty()) text += (text.empty() ? L"" : L"\n\n") + body;
    const UINT icon = d.icon == Icon::Info      ? MB_ICONINFORMATION
                      : d.icon == Icon::Warning ? MB_ICONWARNING
                                                : MB_ICONERROR;
    if (labels.size() == 2) {
      const int r = ::MessageBoxW(nullptr, text.c_str(), title.c_str(),
                                  MB_YESNO | icon | (d.defaultButton == 1 ? MB_DEFBUTTON2 : 0));
      if (r == IDYES) return 0;
      if (r == IDNO) return 1;
      return std::nullopt;
    }
    if (::MessageBoxW(nullptr, text.c_str(), title.c_str(), MB_OK | icon) == IDOK) return 0;
    return std::nullopt;
  }

  std::optional<std::string> PickFolder(const std::string& title,
                                        const std::string& prompt) override {
    const HRESULT init = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    std::optional<std::string> chosen;
    IFileOpenDialog* dialog = nullptr;
    if (SUCCEEDED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IFileOpenDialog, reinterpret_cast<void**>(&dialog)))) {
      FILEOPENDIALOGOPTIONS options = 0;
      (void)dialog->GetOptions(&options);
      (void)dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
      (void)dialog->SetTitle(Wide(prompt).c_str());
      (void)title;
      IShellItem* item = nullptr;
      if (SUCCEEDED(dialog->Show(nullptr)) && SUCCEEDED(dialog->GetResult(&item))) {
        PWSTR path = nullptr;
        if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
          chosen = Narrow(path);
          ::CoTaskMemFree(path);
        }
        item->Release();
      }
      dialog->Release();
    }
    if (SUCCEEDED(init)) ::CoUninitialize();
    return chosen;
  }

  void Progress(const std::string& title, const std::string& text,
                std::optional<int> percent) override {
    std::unique_lock lock(m_);
    title_ = Wide(title);
    text_ = Wide(text);
    percent_ = percent;
    changed_ = true;
    if (thread_.joinable()) return;
    ending_ = false;
    marquee_ = true;
    thread_ = std::thread([this] { progressWindow(); });
  }

  void EndProgress() override {
    {
      std::lock_guard lock(m_);
      if (!thread_.joinable()) return;
      ending_ = true;
    }
    ended_.notify_all();
    thread_.join();
  }

 private:
  // The progress window's thread: a task dialog with a bar, redrawn from
  // the latest Progress on a timer, closed when EndProgress asks.
  void progressWindow() {
    TaskDialogFn fn = taskDialog();
    if (fn == nullptr) return waitForEnd();
    std::wstring title, text;
    {
      std::lock_guard lock(m_);
      title = title_;
      text = text_;
      changed_ = true;
    }
    TASKDIALOG_BUTTON close{IDCANCEL, close_.c_str()};
    TASKDIALOGCONFIG c{};
    c.cbSize = sizeof c;
    c.dwFlags = TDF_SHOW_MARQUEE_PROGRESS_BAR | TDF_CALLBACK_TIMER | TDF_ALLOW_DIALOG_CANCELLATION;
    c.pszWindowTitle = title.c_str();
    c.pszMainInstruction = text.c_str();
    c.cButtons = 1;
    c.pButtons = &close;
    c.pfCallback = &Win32Dialogs::callback;
    c.lpCallbackData = reinterpret_cast<LONG_PTR>(this);
    (void)fn(&c, nullptr, nullptr, nullptr);
    // Closed by the person: the run goes on without it until it ends.
    waitForEnd();
  }

  void waitForEnd() {
    std::unique_lock lock(m_);
    ended_.wait(lock, [this] { return ending_; });
  }

  static HRESULT CALLBACK callback(HWND h, UINT n, WPARAM, LPARAM, LONG_PTR data) {
    auto* self = reinterpret_cast<Win32Dialogs*>(data);
    if (n == TDN_CREATED) {
      ::SendMessageW(h, TDM_SET_PROGRESS_BAR_MARQUEE, TRUE, 30);
    } else if (n == TDN_TIMER) {
      std::lock_guard lock(self->m_);
      if (self->ending_) {
        ::PostMessageW(h, TDM_CLICK_BUTTON, IDCANCEL, 0);
      } else if (self->changed_) {
        self->changed_ = false;
        self->shown_ = self->text_;
        ::SendMessageW(h, TDM_SET_ELEMENT_TEXT, TDE_MAIN_INSTRUCTION,
                       reinterpret_cast<LPARAM>(self->shown_.c_str()));
        if (self->percent_) {
          if (self->marquee_) {
            ::SendMessageW(h, TDM_SET_MARQUEE_PROGRESS_BAR, FALSE, 0);
            ::SendMessageW(h, TDM_SET_PROGRESS_BAR_RANGE, 0, MAKELPARAM(0, 100));
            self->marquee_ = false;
          }
          ::SendMessageW(h, TDM_SET_PROGRESS_BAR_POS, WPARAM(*self->percent_), 0);
        }
      }
    }
    return S_OK;
  }

  std::wstring close_;
  std::mutex m_;
  std::condition_variable ended_;
  std::thread thread_;  // the progress window's, joined by EndProgress
  std::wstring title_, text_, shown_;
  std::optional<int> percent_;
  bool changed_ = false, ending_ = false, marquee_ = true;
};

}  // namespace

std::unique_ptr<Dialogs> SystemDialogs(Lang l) {
  // A person who opened us from Explorer got a console window of ours
  // alone; it goes before the first dialog shows.
  if (HWND console = ::GetConsoleWindow(); console != nullptr) ::ShowWindow(console, SW_HIDE);
  (void)::FreeConsole();
  return std::make_unique<Win32Dialogs>(T(l, Msg::ButtonClose));
}

}  // namespace zorvent::ui
