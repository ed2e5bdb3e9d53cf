/*
 * Checks the console side of the updater's interface without a terminal: typed input comes from a
 * string stream and what is printed is read back from another. The tests build on one another,
 * from the message texts, through Compose, which turns a Summary into lines and a closing message,
 * to Console, which prints those and then may ask a question. Expected texts are in places taken
 * from T itself, so those rows check which message was chosen, while rows with literal text also
 * pin its wording. Silent is held to the same calls with no output and negative answers.
 */
#include "ui/ui.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "support/matchers.h"

namespace zorvent::ui {
namespace {

// Builds an Outcome field by field so that table rows can leave off what does not apply: a skipped
// folder has no versions, and a missing error means the folder did not fail.
Outcome outcome(std::string dir, Fate a, std::string from = "", std::string to = "",
                std::optional<Error> err = std::nullopt) {
  Outcome o;
  o.Dir = std::move(dir);
  o.What = a;
  o.From = std::move(from);
  o.To = std::move(to);
  o.Err = std::move(err);
  return o;
}

TEST(Messages, Catalogue) {
  // One row for every message, the last one included.
  EXPECT_EQ(CatalogueSize(), std::size_t(kLastMsg) + 1);
  // Messages are numbered from zero, so the last value plus one is the number of rows. A message
  // added without its row breaks the check above.
  EXPECT_EQ(EntryOf(Msg::Downloading).name, "downloading");
  EXPECT_EQ(T(Lang::Ko, Msg::UpToDate, {"1.2.3"}), "이미 최신(v1.2.3)입니다.");
  EXPECT_EQ(T(Lang::En, Msg::UpToDate, {"1.2.3"}), "Already up to date (v1.2.3).");
  // A value-initialised Lang is the zero enumerator, so this fails if the languages are reordered
  // and English is no longer first.
  EXPECT_EQ(T(Lang{}, Msg::Busy), "An update is already running.") << "English unless asked";
  EXPECT_EQ(T(Lang::En, Msg::Updated, {"2", "2.3.0"}),
            "Updated Zorvent in 2 Chrome profile(s) to v2.3.0. The extension reloads within 20 "
            "seconds.");
  EXPECT_EQ(T(Lang::En, Msg::Network),
            "Could not reach zorvent.app. Please check your internet connection.");
  EXPECT_EQ(T(Lang::Ko, Msg::Network),
            "zorvent.app 에 연결하지 못했습니다. 인터넷 연결을 확인해 주세요.");
  EXPECT_EQ(T(Lang::En, Msg::LineUpdated), "· %s: v%s → v%s") << "no arguments: unformatted";
}

// The placeholders of a text in order: "%d" and "%s".
std::vector<std::string> placeholders(std::string_view text) {
  // Collects the placeholders rather than counting them, so that a translation which swaps "%d"
  // and "%s" is caught too. "· %s: v%s → v%s" gives three "%s" entries.
  std::vector<std::string> out;
  // Comparing i + 1 with the size keeps text[i + 1] in range and also copes with an empty text,
  // where size() - 1 would wrap around.
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == '%' && (text[i + 1] == 'd' || text[i + 1] == 's')) {
      out.emplace_back(text.substr(i, 2));
      ++i;
    }
  }
  return out;
}

TEST(Messages, BothLanguagesTakeTheSameArguments) {
  std::set<std::string_view> names;
  for (std::size_t i = 0; i < CatalogueSize(); ++i) {
    // The cast from index to Msg works because the enum has no gaps, which the size check in the
    // Catalogue test relies on as well.
    const Entry& e = EntryOf(Msg(i));
    SCOPED_TRACE(std::string(e.name));
    // insert reports false in its second member when the name is already in the set, which is how
    // a duplicate shows up.
    EXPECT_TRUE(names.insert(e.name).second) << "every name once";
    EXPECT_FALSE(e.ko.empty());
    EXPECT_FALSE(e.en.empty());
    EXPECT_EQ(placeholders(e.ko), placeholders(e.en));
  }
  EXPECT_EQ(EntryOf(Msg::UpToDate).name, "upToDate");
  EXPECT_EQ(EntryOf(Msg::PickLine).name, "pickLine") << "rows follow the enum's order";
}

// The cause of a failed manifest, in both languages, before the closing
// message of its code.
TEST(Compose, ACauseLineBeforeTheClosingMessage) {
  // The expected line is spelled out, while the closing message is named by its Msg and looked up
  // in the row's language.
  struct Case {
    Summary s;
    Lang lang;
    std::string line;
    Msg final;
  } cases[] = {
      {{.Code = Code::Verify, .Cause = Summary::Why::NoSignature, .CauseValue = "latest.json.sig"},
       Lang::Ko,
       "· 서버에 서명 파일 latest.json.sig 가 없습니다. Zorvent 를 배포하는 곳에 알려 주세요.",
       Msg::VerifyFailed},
      {{.Code = Code::Network,
        .Cause = Summary::Why::Clock,
        .CauseValue = "2027-01-02T09:00:00+09:00"},
       Lang::Ko,
       "· 서버 인증서의 날짜가 이 컴퓨터의 시각(2027-01-02T09:00:00+09:00)과 맞지 않습니다. "
       "컴퓨터의 날짜와 시간을 확인해 주세요.",
       Msg::Network},
      {{.Code = Code::Network, .Cause = Summary::Why::Clock, .CauseValue = "2027-01-02T00:00:00Z"},
       Lang::En,
       "· The server's certificate is not valid at this computer's time (2027-01-02T00:00:00Z). "
       "Check the computer's date and time.",
       Msg::Network},
  };
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    const Composed got = Compose(c.lang, c.s);
    // Comparing the whole vector also proves that nothing follows the cause line. The cause value
    // must appear exactly as given, with its "+09:00" offset or its "Z" untouched.
    EXPECT_EQ(got.lines, std::vector<std::string>{c.line});
    EXPECT_EQ(got.final, T(c.lang, c.final));
  }
}

TEST(Compose, FinalMessagesAndLines) {
  // One folder of each common fate. Three outcomes but a single update, so the closing message
  // must count 1 and not 3.
  const std::vector<Outcome> mixed{outcome("/a", Fate::Updated, "1.0", "2.0"),
                                   outcome("/b", Fate::UpToDate, "2.0", "2.0"),
                                   outcome("/c", Fate::Skipped)};
  // Rows without a Code show that the default behaves like success. With one folder at 2.0 and a
  // newer one at 3.0, the closing message names Latest, 2.0. A rollback takes its count from
  // Restored, and a single Unrestored error among several is enough to change the closing message
  // of a failure. A code outside the enum, such as 9, yields no text at all.
  struct Case {
    Summary s;
    std::vector<std::string> lines;
    std::string final;
  } cases[] = {
      {{.Outcomes = mixed, .Latest = "2.0", .Code = Code::OK},
       {"· /a: v1.0 → v2.0", "· /b: already up to date (v2.0)",
        "· /c: not a Zorvent folder, skipped"},
       T(Lang::En, Msg::Updated, {"1", "2.0"})},
      {{.Outcomes = {outcome("/b", Fate::UpToDate, "2.0"), outcome("/n", Fate::Newer, "3.0")},
        .Latest = "2.0"},
       {"· /b: already up to date (v2.0)", "· /n: newer version (v3.0), left as is"},
       "Already up to date (v2.0)."},
      {{.Code = Code::Verify}, {}, T(Lang::En, Msg::VerifyFailed)},
      {{.Code = Code::NoFolder}, {}, T(Lang::En, Msg::NotFound)},
      {{.Code = Code::NoFolder, .PickTried = true}, {}, ""},
      {{.Code = Code::NoFolder, .Rollback = true}, {}, "There is no backup to restore."},
      {{.Code = Code::Failed}, {}, T(Lang::En, Msg::WriteFailed)},
      {{.Code = Code::Permission}, {}, T(Lang::En, Msg::NeedsPermission)},
      {{.Code = Code::Network}, {}, T(Lang::En, Msg::Network)},
      {{.Code = Code::Busy}, {}, "An update is already running."},
      {{.Code = Code::Usage}, {}, ""},
      {{.Code = Code(9)}, {}, ""},
      {{.Outcomes = {outcome("/a", Fate::Updated, "1.0"), outcome("/b", Fate::Updated, "1.1")},
        .Code = Code::OK,
        .Rollback = true,
        .Restored = 2},
       {"· /a: restored (v1.0)", "· /b: restored (v1.1)"},
       T(Lang::En, Msg::RolledBack, {"2"})},
      {{.Outcomes = {outcome("/a", Fate::Updated, "1.0", "", Error::Text("open /a: denied"))},
        .Code = Code::Failed,
        .Rollback = true},
       {"· /a: failed (open /a: denied)"},
       T(Lang::En, Msg::WriteFailed)},
      // A folder that could not be put back is not said to be.
      {{.Outcomes = {outcome("/a", Fate::Updated, "1.0", "2.0", Error::Wrap(Kind::Write, "x")),
                     outcome("/b", Fate::Updated, "1.0", "2.0",
                             Error::Wrap(Kind::Write, "y").With(Kind::Unrestored))},
        .Code = Code::Failed},
       {"· /a: failed (write: x)", "· /b: failed (write: y)"},
       "Could not replace the files, nor put them all back yet. The next run finishes putting "
       "them back."},
      {{.Outcomes = {outcome("/a", Fate::Updated, "1.0", "2.0", Error::Wrap(Kind::Network, "x"))},
        .Code = Code::Network},
       {"· /a: failed (network: x)"},
       T(Lang::En, Msg::Network)},
  };
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    auto got = Compose(Lang::En, c.s);
    // The exit status is printed on a mismatch to tell which code the failing row had.
    EXPECT_EQ(got.lines, c.lines) << ExitStatus(c.s.Code);
    EXPECT_EQ(got.final, c.final) << ExitStatus(c.s.Code);
  }
  // No Code is set here either. The line of an updated folder reads the same in both languages,
  // while the closing message is translated.
  auto ko = Compose(Lang::Ko, {.Outcomes = mixed, .Latest = "2.0"});
  EXPECT_EQ(ko.lines[0], "· /a: v1.0 → v2.0");
  EXPECT_EQ(ko.final, "크롬 1곳을 v2.0 로 바꿨습니다. 확장이 20초 안에 다시 올라옵니다.");
}

// The streams are declared before the console because members are initialised in that order and
// the console is built from both. Typed text that is empty means input is at its end from the
// first read.
struct Screen {
  std::istringstream in;
  std::ostringstream out;
  Console console;
  explicit Screen(const std::string& typed, Questions questions = Questions::Ask,
                  AtClose atClose = AtClose::Return)
      : in(typed), console(Lang::En, in, out, questions, atClose) {}
};

TEST(Console, AutoQuestion) {
  // True means "change the setting". A bare Enter takes the prompt's default, which is yes while
  // automatic updates are off and no while they are on; end of input is no in both states. Answers
  // are trimmed and matched whole without regard to case, so " yes " counts but "yeah" and "네요" do
  // not. "ㅛ" is what the Y key types in the Korean layout.
  struct Case {
    bool enabled;
    const char* typed;  // nullptr: input already at its end
    bool want;
  } cases[] = {
      {false, "\n", true},      {false, "Y\n", true},     {false, " yes \n", true},
      {false, "네\n", true},    {false, "예\n", true},    {false, "ㅇ\n", true},
      {false, "ㅛ\n", true},    {false, "n\n", false},    {false, "no\n", false},
      {false, "yeah\n", false}, {false, "네요\n", false}, {false, nullptr, false},
      {false, "YES", true},     {false, "\r\n", true},    {false, "\xff\xfe\n", false},
      {true, "\n", false},      {true, "y\n", true},      {true, nullptr, false},
      {true, "n\n", false},
  };
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    // A string cannot be built from a null pointer, so null becomes empty text. That differs from
    // "\n", which is an empty line and therefore an answer.
    Screen s(c.typed ? c.typed : "");
    Summary sum{.Code = Code::OK, .CanAuto = true, .AutoEnabled = c.enabled};
    EXPECT_EQ(s.console.Done(sum), c.want) << (c.typed ? c.typed : "EOF") << " " << c.enabled;
    const std::string prompt =
        c.enabled ? T(Lang::En, Msg::AskAutoOff) : T(Lang::En, Msg::AskAutoOn);
    // Searches instead of comparing, since the closing message is printed ahead of the prompt.
    EXPECT_NE(s.out.str().find(prompt), std::string::npos);
  }
}

TEST(Console, NoQuestionUnlessItCanMatter) {
  // Each row has one reason not to ask: a failed run, no means to manage automatic updates, or a
  // rollback.
  const Summary cases[] = {{.Code = Code::Verify, .CanAuto = true},
                           {.Code = Code::OK, .CanAuto = false},
                           {.Code = Code::OK, .CanAuto = true, .Rollback = true}};
  for (const auto& sum : cases) {
    // The waiting "y" would turn Done's result to true if a question were asked after all.
    Screen s("y\n");
    EXPECT_FALSE(s.console.Done(sum));
    EXPECT_EQ(s.out.str().find("(Y/n)"), std::string::npos);
    EXPECT_EQ(s.out.str().find("(y/N)"), std::string::npos);
  }
  // This summary would lead to a question under Questions::Ask, so the false comes from
  // Questions::None.
  Screen quiet("y\n", Questions::None);
  EXPECT_FALSE(quiet.console.Done({.Code = Code::OK, .CanAuto = true}));
}

TEST(Console, DoneShowsLinesThenTheFinalMessage) {
  Screen s("n\n");
  Summary sum{.Outcomes = {outcome("/a", Fate::Updated, "1.0", "2.0")},
              .Latest = "2.0",
              .Code = Code::OK,
              .CanAuto = true};
  EXPECT_FALSE(s.console.Done(sum));
  // The prompt ends without a newline, leaving the cursor beside it for the answer.
  EXPECT_EQ(s.out.str(), "· /a: v1.0 → v2.0\n" + T(Lang::En, Msg::Updated, {"1", "2.0"}) + "\n" +
                             T(Lang::En, Msg::AskAutoOn));
}

TEST(Console, FolderQuestion) {
  // The path and the flag are separate results: a pair of quotes with nothing inside is a choice
  // of an empty path, while a blank line is no choice. Blanks outside the quotes go, those inside
  // stay, and a last line without a newline still counts.
  struct Case {
    const char* typed;
    std::string path;
    bool chosen;
  } cases[] = {
      {"/home/kim/ext\n", "/home/kim/ext", true},
      {"  \"/home/kim/my ext\"  \n", "/home/kim/my ext", true},
      {"'/x/y'\n", "/x/y", true},
      {"\"\"\n", "", true},
      {"\n", "", false},
      {"   \n", "", false},
      {"", "", false},
      {"/no/newline", "/no/newline", true},
  };
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    Screen s(c.typed);
    auto [path, chosen] = s.console.PickDir();
    EXPECT_EQ(path, c.path) << c.typed;
    EXPECT_EQ(chosen, c.chosen) << c.typed;
    // The not-found message is printed here already, which fits Compose giving no closing message
    // once PickTried is set.
    EXPECT_EQ(s.out.str(), T(Lang::En, Msg::NotFound) + "\n" + T(Lang::En, Msg::PickLine));
  }
  // Without questions the message still appears, but the prompt does not and the waiting "/x" is
  // not taken.
  Screen quiet("/x\n", Questions::None);
  EXPECT_EQ(quiet.console.PickDir(), std::make_pair(std::string(), false));
  EXPECT_EQ(quiet.out.str(), T(Lang::En, Msg::NotFound) + "\n");
}

TEST(Console, StartMessageClose) {
  Screen s("");
  s.console.Start();
  s.console.Message("hello");
  s.console.Close();
  EXPECT_EQ(s.out.str(), "Checking for Zorvent updates…\nhello\n");
  // The typed line lets the wait for Enter finish at once.
  Screen waiting("anything\n", Questions::Ask, AtClose::WaitForEnter);
  waiting.console.Close();
  EXPECT_EQ(waiting.out.str(), "Press Enter to close.");
}

TEST(Silent, ShowsNothingAndSaysNo) {
  Silent s;
  s.Start();
  s.Message("x");
  EXPECT_FALSE(s.Done({.Code = Code::OK, .CanAuto = true}));
  EXPECT_EQ(s.PickDir(), std::make_pair(std::string(), false));
  s.Close();
  // Both objects from New get these streams; the folder waits there for the console to read.
  std::istringstream in("/typed/folder\n");
  std::ostringstream out;
  EXPECT_NE(dynamic_cast<Silent*>(New(true, Lang::Ko, in, out).get()), nullptr);
  auto console = New(false, Lang::En, in, out);
  // Stops the test on failure, because the pointer is dereferenced below.
  ASSERT_NE(dynamic_cast<Console*>(console.get()), nullptr);
  // The console talks over the streams it was given.
  EXPECT_EQ(console->PickDir(), std::make_pair(std::string("/typed/folder"), true));
  EXPECT_EQ(out.str(), T(Lang::En, Msg::NotFound) + "\n" + T(Lang::En, Msg::PickLine));
}

}  // namespace
}  // namespace zorvent::ui
