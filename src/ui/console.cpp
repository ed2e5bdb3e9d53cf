/*
 * Talks to the person over a pair of text streams. Output is flushed at once, so that a prompt
 * without a newline shows before the read that follows it. With questions off, PickDir and Done
 * print their text and return without reading; Close goes by a separate setting.
 */
#include <iostream>
#include <string>

#include "base/text.h"
#include "ui/ui.h"

namespace zorvent::ui {

bool yes(std::string_view answer) {
  // Only the answer is lowered, so YesWords has to give its words in lower case.
  const std::string a = text::ToLowerASCII(text::TrimSpace(answer));
  for (std::string_view word : YesWords()) {
    if (a == word) return true;
  }
  return false;
}

Console::Console(Lang l, std::istream& in, std::ostream& out, Questions questions, AtClose atClose)
    : l_(std::move(l)),
      in_(in),
      out_(out),
      ask_(questions == Questions::Ask),
      wait_(atClose == AtClose::WaitForEnter) {}

void Console::line(const std::string& text) {
  out_ << text << '\n' << std::flush;
}

void Console::prompt(const std::string& text) {
  out_ << text << std::flush;
}

std::pair<std::string, bool> Console::readLine() {
  std::string got;
  // False marks the end of input, as distinct from an empty line; a last line without a newline
  // still counts as read.
  if (!std::getline(in_, got) && got.empty()) return {"", false};
  return {std::string(text::TrimSpace(got)), true};
}

void Console::Start() {
  line(T(l_, Msg::Checking));
}

void Console::Message(const std::string& text) {
  line(text);
}

std::pair<std::string, bool> Console::PickDir() {
  line(T(l_, Msg::NotFound));
  if (!ask_) return {"", false};
  prompt(T(l_, Msg::PickLine));
  auto [answer, read] = readLine();
  if (!read || answer.empty()) return {"", false};
  return {std::string(text::TrimAny(answer, "\"'")), true};
}

bool Console::Done(const Summary& s) {
  const Composed c = Compose(l_, s);
  for (const auto& l : c.lines) line(l);
  if (!c.final.empty()) line(c.final);
  if (!ask_ || !s.CanAuto || s.Code != Code::OK || s.Rollback) return false;
  if (s.AutoEnabled) {
    prompt(T(l_, Msg::AskAutoOff));
    auto [answer, read] = readLine();
    return read && yes(answer);
  }
  prompt(T(l_, Msg::AskAutoOn));
  auto [answer, read] = readLine();
  if (!read) return false;
  // Enter alone means yes here, whereas switching off needs a yes word. True means agreement to
  // the question asked, not that updates are to be on.
  return answer.empty() || yes(answer);
}

void Console::Close() {
  if (!wait_) return;
  prompt(T(l_, Msg::PressEnter));
  (void)readLine();
}

}  // namespace zorvent::ui
