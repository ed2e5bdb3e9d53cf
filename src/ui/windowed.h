// The windowed front end, for a person who opened the program from Explorer
// or the Finder: the system's own dialogs instead of a console. What it
// shows, with which buttons, and what each answer means is decided here, for
// every system; each system only draws the dialogs (dialogs_win32.cpp,
// dialogs_mac.cpp), behind the Dialogs seam that tests replace with a
// recorder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/ui.h"

namespace zorvent::ui {

enum class Icon { Info, Warning, Error };

// One dialog: a window title, a heading (the main instruction), the text
// under it and its buttons, left to right; defaultButton is the one Enter
// presses.
struct Dialog {
  std::string title;
  std::string heading;
  std::string body;
  Icon icon = Icon::Info;
  std::vector<std::string> buttons;
  std::size_t defaultButton = 0;
};

// What a system draws. Every call blocks until the person answers, except
// the progress window's, which stays up until EndProgress.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // The index of the button pressed; nothing when the dialog was closed
  // another way (its close box, Escape).
  virtual std::optional<std::size_t> Show(const Dialog& d) = 0;
  // The system's folder chooser; nothing when the person cancelled it.
  virtual std::optional<std::string> PickFolder(const std::string& title,
                                                const std::string& prompt) = 0;
  // Shows the progress window, or changes it: a text and a bar at percent,
  // or a bar that moves without an end when percent is nothing.
  virtual void Progress(const std::string& title, const std::string& text,
                        std::optional<int> percent) = 0;
  // Closes the progress window, if one is up.
  virtual void EndProgress() = 0;
};

// The front end over a system's dialogs.
class Windowed final : public UI {
 public:
  Windowed(Lang l, std::unique_ptr<Dialogs> dialogs);
  void Close() override;
  bool Done(const Summary& s) override;
  void Message(const std::string& text) override;
  std::pair<std::string, bool> PickDir() override;
  void Start() override;
  // A download's progress, the same events as the console's line.
  void Downloaded(std::int64_t got, std::optional<std::int64_t> total);

 private:
  Lang l_;
  std::unique_ptr<Dialogs> d_;
  bool started_ = false;
};

// A dialog as a macOS alert draws it: up to three buttons, the default one
// (Enter, rightmost), the alternate and the other; which of the dialog's
// buttons each one is.
struct Alert {
  std::string header, message;
  int level = 1;  // 0 stop, 1 note, 2 caution
  std::string defaultTitle, alternateTitle, otherTitle;
  std::optional<std::size_t> byResponse[3];  // default, alternate, other
};
Alert AlertOf(const Dialog& d);
// The button of the dialog that the alert's response (its low two bits)
// names; nothing for a cancelled or timed-out alert.
std::optional<std::size_t> AnswerOf(const Alert& a, unsigned long response);

// What decides whether a person opened the program from the desktop.
struct Opening {
  std::string os;           // "windows", "darwin", "linux"
  bool background = false;  // --background
  bool finder = false;      // the Finder's -psn_ argument was given
  // A terminal (on Windows, a console) on standard input, output, error.
  bool terminalIn = false, terminalOut = false, terminalErr = false;
  bool controllingTerminal = false;  // Linux and macOS
  // Windows: how many processes share our console (1: it is ours alone,
  // made for us because we were started from no console).
  int consoleProcesses = 0;
  // A person's desktop session is there to show a window (Windows: the
  // interactive window station; macOS: a login session, not ssh).
  bool desktop = false;
};

// Whether the windowed front end is the one to use. Everything else (a
// terminal, a script, ssh, redirected output, a background run) keeps the
// console's behaviour.
bool UseWindowed(const Opening& o);

// The system's dialogs of this build, their buttons in the language; nothing
// where there are none (Linux). On Windows the console window that was made
// for us alone goes first.
std::unique_ptr<Dialogs> SystemDialogs(Lang l);

}  // namespace zorvent::ui
