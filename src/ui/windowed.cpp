#include "ui/windowed.h"

#include <algorithm>

#include "base/text.h"
#include "ui/progress.h"

namespace zorvent::ui {

Windowed::Windowed(Lang l, std::unique_ptr<Dialogs> dialogs) : l_(l), d_(std::move(dialogs)) {}

void Windowed::Start() {
  started_ = true;
  d_->Progress(T(l_, Msg::Title), T(l_, Msg::Checking), std::nullopt);
}

void Windowed::Downloaded(std::int64_t got, std::optional<std::int64_t> total) {
  if (!started_) return;
  std::optional<int> percent;
  std::string what = Bytes(got);
  if (total && *total > 0) {
    percent = int(std::min<std::int64_t>(100, got * 100 / *total));
    what = std::to_string(*percent) + "% " + Bytes(got) + " / " + Bytes(*total);
  }
  d_->Progress(T(l_, Msg::Title), T(l_, Msg::Downloading, {what}), percent);
}

std::pair<std::string, bool> Windowed::PickDir() {
  d_->EndProgress();
  auto chosen = d_->PickFolder(T(l_, Msg::Title), T(l_, Msg::PickPrompt));
  // The run goes on (with the folder, or to say that none was found).
  if (started_) d_->Progress(T(l_, Msg::Title), T(l_, Msg::Checking), std::nullopt);
  // A typed or pasted path (the macOS dialog's text field) may come quoted.
  const std::string path =
      chosen ? std::string(text::TrimAny(text::TrimSpace(*chosen), "\"'")) : "";
  if (path.empty()) return {"", false};
  return {path, true};
}

bool Windowed::Done(const Summary& s) {
  d_->EndProgress();
  started_ = false;
  const Composed c = Compose(l_, s);
  Dialog d;
  d.title = T(l_, Msg::Title);
  d.heading = c.final;
  // The console said "not found" when it asked for the folder; the chooser
  // did not, so the dialog does.
  if (d.heading.empty() && s.Code == Code::NoFolder && !s.Rollback)
    d.heading = T(l_, Msg::NotFound);
  for (const auto& line : c.lines) d.body += (d.body.empty() ? "" : "\n") + line;
  if (d.heading.empty() && d.body.empty()) return false;
  d.icon = s.Code == Code::OK ? Icon::Info : s.Code == Code::NoFolder ? Icon::Warning : Icon::Error;
  // Asked where the console asks, with the console's default answer on
  // Enter: yes to switching on, no to switching off.
  const bool ask = s.CanAuto && s.Code == Code::OK && !s.Rollback;
  if (!ask) {
    d.buttons = {T(l_, Msg::ButtonClose)};
    (void)d_->Show(d);
    return false;
  }
  d.buttons = {T(l_, s.AutoEnabled ? Msg::ButtonAutoOff : Msg::ButtonAutoOn),
               T(l_, Msg::ButtonClose)};
  d.defaultButton = s.AutoEnabled ? 1 : 0;
  const auto pressed = d_->Show(d);
  return pressed && *pressed == 0;
}

void Windowed::Message(const std::string& text) {
  d_->EndProgress();
  Dialog d;
  d.title = T(l_, Msg::Title);
  d.heading = text;
  d.buttons = {T(l_, Msg::ButtonClose)};
  (void)d_->Show(d);
}

void Windowed::Close() {
  d_->EndProgress();
}

Alert AlertOf(const Dialog& d) {
  Alert a;
  a.header = d.heading.empty() ? d.body : d.heading;
  a.message = d.heading.empty() ? "" : d.body;
  a.level = d.icon == Icon::Info ? 1 : d.icon == Icon::Warning ? 2 : 0;
  std::string* titles[3] = {&a.defaultTitle, &a.alternateTitle, &a.otherTitle};
  std::size_t slot = 0;
  if (d.defaultButton < d.buttons.size()) {
    a.defaultTitle = d.buttons[d.defaultButton];
    a.byResponse[slot++] = d.defaultButton;
  }
  for (std::size_t i = 0; i < d.buttons.size() && slot < 3; ++i) {
    if (i == d.defaultButton) continue;
    *titles[slot] = d.buttons[i];
    a.byResponse[slot++] = i;
  }
  return a;
}

std::optional<std::size_t> AnswerOf(const Alert& a, unsigned long response) {
  const unsigned long r = response & 3;
  if (r == 3) return std::nullopt;
  return a.byResponse[r];
}

bool UseWindowed(const Opening& o) {
  if (o.background || !o.desktop) return false;
  // Explorer made a console for us alone; its handles are still ours (a
  // parent that redirected them is a script).
  if (o.os == "windows") return o.consoleProcesses == 1 && o.terminalIn && o.terminalOut;
  // The Finder's -psn_, or no terminal at all: none on the streams and none
  // behind them (a script run from Terminal with its streams redirected
  // still has its controlling terminal).
  if (o.os == "darwin") {
    return o.finder ||
           (!o.terminalIn && !o.terminalOut && !o.terminalErr && !o.controllingTerminal);
  }
  return false;
}

}  // namespace zorvent::ui
