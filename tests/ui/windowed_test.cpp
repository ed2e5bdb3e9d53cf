/*
 * Drives the windowed interface with no real window by giving it a Dialogs implementation that
 * logs calls and plays back answers. A test sets up a Front, calls the interface as a run would,
 * then compares two logs: the order of all calls, and full copies of the dialogs shown. The
 * remaining tests need no recorder: they check in tables how a dialog maps to a macOS alert and
 * back, and which ways of starting the program lead to windows rather than a console.
 */
#include "ui/windowed.h"

#include <gtest/gtest.h>

#include <deque>

namespace zorvent::ui {
namespace {

// Records every dialog instead of showing it, and answers from a script.
struct Recorder final : Dialogs {
  // Both logs belong to the Front and are only borrowed here, so they can be read after calls made
  // through the interface.
  std::vector<std::string>* events;
  std::vector<Dialog>* shown;
  std::deque<std::optional<std::size_t>> answers;  // one per Show; nothing: closed
  // Nothing here stands for a cancelled chooser. Unlike the answers it is not used up, so it holds
  // for every later pick until a test changes it.
  std::optional<std::string> folder;

  Recorder(std::vector<std::string>* e, std::vector<Dialog>* s) : events(e), shown(s) {}
  std::optional<std::size_t> Show(const Dialog& d) override {
    // Keeps a copy, since the dialog is a reference that need not outlive the call.
    shown->push_back(d);
    events->push_back("show");
    // Stays empty when the script has run out, so a dialog no test planned for acts as if closed
    // by its box.
    std::optional<std::size_t> a;
    if (!answers.empty()) {
      a = answers.front();
      answers.pop_front();
    }
    return a;
  }
  std::optional<std::string> PickFolder(const std::string& title,
                                        const std::string& prompt) override {
    events->push_back("pick " + title + " | " + prompt);
    return folder;
  }
  void Progress(const std::string& title, const std::string& text,
                std::optional<int> percent) override {
    // A missing percentage leaves out the third part altogether, which lets a test tell "unknown"
    // from 0.
    events->push_back("progress " + title + " | " + text +
                      (percent ? " | " + std::to_string(*percent) : ""));
  }
  void EndProgress() override { events->push_back("end"); }
};

// Member order matters: the recorder takes the addresses of the two logs, and ui takes ownership
// of the recorder. Being last, ui is destroyed first, while the logs still exist for anything the
// recorder might be told on the way down.
struct Front {
  std::vector<std::string> events;
  std::vector<Dialog> shown;
  // Not owned: kept beside the owning pointer so that tests can change the folder and the answers
  // between calls. It must not be deleted here.
  Recorder* rec;
  Windowed ui;
  explicit Front(Lang l = Lang::En, std::deque<std::optional<std::size_t>> answers = {})
      : rec(new Recorder(&events, &shown)), ui(l, std::unique_ptr<Dialogs>(rec)) {
    rec->answers = std::move(answers);
  }
};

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

// The version defaults to 2.0, the one the expected headings in these tests name.
Summary summary(Code code, std::vector<Outcome> outcomes = {}, std::string latest = "2.0") {
  Summary s;
  s.Code = code;
  s.Outcomes = std::move(outcomes);
  s.Latest = std::move(latest);
  return s;
}

// Every kind of summary: the dialog, its buttons, the button Enter presses,
// and what each answer means (the console's answer for the same summary).
TEST(Windowed, DoneForEveryKindOfSummary) {
  const std::string close = "Close", on = "Turn on automatic updates",
                    off = "Turn off automatic updates";
  // Takes the summary by value, so one base summary can serve for both states of the setting.
  const auto asks = [](Summary s, bool enabled) {
    s.CanAuto = true;
    s.AutoEnabled = enabled;
    return s;
  };
  // CanAuto is set on purpose: the missing question in this row is then due to Rollback alone.
  Summary rolled = summary(Code::OK, {outcome("/a", Fate::Updated, "1.0")});
  rolled.Rollback = true;
  rolled.Restored = 1;
  rolled.CanAuto = true;
  Summary noBackup = summary(Code::NoFolder);
  noBackup.Rollback = true;
  // The case where the console stays silent because its own question already said the folder was
  // not found. The system's chooser did not say so, and the dialog has to.
  Summary picked = summary(Code::NoFolder);
  picked.PickTried = true;
  picked.CanAuto = true;
  // The answer is an index into buttons, or nothing when the window was closed by its box. enter
  // is the index of the default button, and result is what Done must return.
  struct Case {
    std::string name;
    Summary s;
    std::optional<std::size_t> answer;
    std::string heading, body;
    Icon icon;
    std::vector<std::string> buttons;
    std::size_t enter;
    bool result;
  };
  // The skipped folder adds a line to the body but not to the count, so the heading says 1.
  const auto updated = std::vector<Outcome>{outcome("/a", Fate::Updated, "1.0", "2.0"),
                                            outcome("/b", Fate::Skipped)};
  // Lines are joined by a newline with none after the last one.
  const std::string updatedBody = "· /a: v1.0 → v2.0\n· /b: not a Zorvent folder, skipped";
  const std::string updatedHeading =
      "Updated Zorvent in 1 Chrome profile(s) to v2.0. The extension reloads within 20 seconds.";
  // Index 0 is the switch when there are two buttons but Close when there is one, so the same
  // answer 0 means true in the first row and false in the rows with Close alone. Enter presses the
  // switch while updates are off and Close while they are on, matching the console's defaults.
  const Case cases[] = {
      {"off: turn on pressed",
       asks(summary(Code::OK, updated), false),
       0,
       updatedHeading,
       updatedBody,
       Icon::Info,
       {on, close},
       0,
       true},
      {"off: close pressed",
       asks(summary(Code::OK, updated), false),
       1,
       updatedHeading,
       updatedBody,
       Icon::Info,
       {on, close},
       0,
       false},
      {"off: closed by its box",
       asks(summary(Code::OK, updated), false),
       std::nullopt,
       updatedHeading,
       updatedBody,
       Icon::Info,
       {on, close},
       0,
       false},
      {"on: turn off pressed",
       asks(summary(Code::OK, {outcome("/a", Fate::UpToDate, "2.0")}), true),
       0,
       "Already up to date (v2.0).",
       "· /a: already up to date (v2.0)",
       Icon::Info,
       {off, close},
       1,
       true},
      {"on: close pressed",
       asks(summary(Code::OK, {outcome("/a", Fate::Newer, "3.0")}), true),
       1,
       "Already up to date (v2.0).",
       "· /a: newer version (v3.0), left as is",
       Icon::Info,
       {off, close},
       1,
       false},
      {"cannot manage automatic updates",
       summary(Code::OK, updated),
       0,
       updatedHeading,
       updatedBody,
       Icon::Info,
       {close},
       0,
       false},
      {"failed update: no question",
       asks(summary(Code::Verify), false),
       0,
       "Could not verify the downloaded file, so nothing was changed. Please try again in a "
       "moment.",
       "",
       Icon::Error,
       {close},
       0,
       false},
      {"rollback: no question",
       rolled,
       0,
       "Restored the previous backup in 1 Chrome profile(s). The extension reloads within 20 "
       "seconds.",
       "· /a: restored (v1.0)",
       Icon::Info,
       {close},
       0,
       false},
      {"rollback without backup",
       noBackup,
       0,
       "There is no backup to restore.",
       "",
       Icon::Warning,
       {close},
       0,
       false},
      {"no folder",
       asks(summary(Code::NoFolder), false),
       0,
       "Could not find the Zorvent extension folder. Check its location under Details for Zorvent "
       "in chrome://extensions.",
       "",
       Icon::Warning,
       {close},
       0,
       false},
      {"chooser cancelled: the dialog says what the console's question said",
       picked,
       0,
       "Could not find the Zorvent extension folder. Check its location under Details for Zorvent "
       "in chrome://extensions.",
       "",
       Icon::Warning,
       {close},
       0,
       false},
      {"write failed",
       summary(Code::Failed,
               {outcome("/a", Fate::Updated, "1.0", "2.0", Error::Text("write: disk full"))}),
       0,
       "Could not replace the files, so everything was put back as it was.",
       "· /a: failed (write: disk full)",
       Icon::Error,
       {close},
       0,
       false},
      {"permission",
       summary(Code::Permission),
       0,
       "Allow Zorvent Updater in System Settings → Privacy & Security → Files and Folders.",
       "",
       Icon::Error,
       {close},
       0,
       false},
      {"network",
       summary(Code::Network),
       0,
       "Could not reach zorvent.app. Please check your internet connection.",
       "",
       Icon::Error,
       {close},
       0,
       false},
      {"busy",
       summary(Code::Busy),
       0,
       "An update is already running.",
       "",
       Icon::Error,
       {close},
       0,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A script of exactly one answer, which may itself be nothing.
    Front f(Lang::En, {c.answer});
    EXPECT_EQ(f.ui.Done(c.s), c.result);
    // Must stop here on failure, because the first dialog is read next.
    ASSERT_EQ(f.shown.size(), 1u);
    const Dialog& d = f.shown[0];
    EXPECT_EQ(d.title, "Zorvent Updater");
    EXPECT_EQ(d.heading, c.heading);
    EXPECT_EQ(d.body, c.body);
    EXPECT_EQ(d.icon, c.icon);
    EXPECT_EQ(d.buttons, c.buttons);
    EXPECT_EQ(d.defaultButton, c.enter);
    // The progress window is told to end although Start was not called in this test, so Done does
    // so without looking at whether one is open. Were it to come after the dialog, both windows
    // would be up together.
    EXPECT_EQ(f.events, (std::vector<std::string>{"end", "show"})) << "the progress window first";
  }
}

TEST(Windowed, KoreanButtonsAndTexts) {
  Summary s = summary(Code::OK, {outcome("C:\\ext", Fate::Updated, "1.0", "2.0")});
  s.CanAuto = true;
  // One answer, pressing the first button, which is the switch since updates are off.
  Front f(Lang::Ko, {0});
  EXPECT_TRUE(f.ui.Done(s));
  ASSERT_EQ(f.shown.size(), 1u);
  EXPECT_EQ(f.shown[0].heading, "크롬 1곳을 v2.0 로 바꿨습니다. 확장이 20초 안에 다시 올라옵니다.");
  EXPECT_EQ(f.shown[0].body, "· C:\\ext: v1.0 → v2.0");
  EXPECT_EQ(f.shown[0].buttons, (std::vector<std::string>{"자동 업데이트 켜기", "닫기"}));
  // A message gets its own dialog with nothing but Close. The script is used up by now, so it
  // counts as closed by its box, which has no effect.
  f.ui.Message("자동 업데이트를 켰습니다. 로그인할 때와 6시간마다 확인합니다.");
  ASSERT_EQ(f.shown.size(), 2u);
  EXPECT_EQ(f.shown[1].heading, "자동 업데이트를 켰습니다. 로그인할 때와 6시간마다 확인합니다.");
  EXPECT_EQ(f.shown[1].buttons, std::vector<std::string>{"닫기"});
}

// A summary with nothing to say (a usage error) shows nothing.
TEST(Windowed, NothingToSayShowsNothing) {
  // No answers are scripted, and none are needed when no dialog comes up.
  Front f;
  EXPECT_FALSE(f.ui.Done(summary(Code::Usage)));
  EXPECT_TRUE(f.shown.empty());
}

// The run's calls in order: the progress window from Start, fed by the
// download's events, down for the chooser and up again after it, closed for
// Done; Close leaves nothing open.
TEST(Windowed, ProgressChooserAndClose) {
  Front f;
  // Leaves no entry in the log: a download event must not open a progress window by itself.
  f.ui.Downloaded(1, 2);  // before Start: nothing
  f.ui.Start();
  f.rec->folder = "C:\\Users\\me\\ext";
  // Each pick adds three entries: the progress window ends, the chooser runs, and the progress
  // window returns with the checking text and no percentage.
  EXPECT_EQ(f.ui.PickDir(), (std::pair<std::string, bool>{"C:\\Users\\me\\ext", true}));
  // 512 of 2048 bytes is 25%, which must appear both in the text and as the number for the bar.
  f.ui.Downloaded(512, 2048);
  // With the total unknown, the text has just the bytes so far and the bar gets no number.
  f.ui.Downloaded(10, std::nullopt);
  f.rec->folder.reset();
  // Cancelling still brings the progress window back, as the run goes on.
  EXPECT_EQ(f.ui.PickDir(), (std::pair<std::string, bool>{"", false}));
  f.rec->folder = "";
  EXPECT_EQ(f.ui.PickDir(), (std::pair<std::string, bool>{"", false})) << "empty is no choice";
  (void)f.ui.Done(summary(Code::OK, {}, "2.0"));
  f.ui.Downloaded(1, 2);  // after Done: nothing
  // Adds one more "end" even though Done has already ended the progress window, so ending twice
  // has to be harmless for a Dialogs implementation.
  f.ui.Close();
  const std::string checking = "progress Zorvent Updater | Checking for Zorvent updates…";
  const std::string pick = "pick Zorvent Updater | Choose the Zorvent extension folder.";
  // Read in groups: start; a pick; two download events; the cancelled and the empty pick; then
  // "end" and "show" from Done and the last "end" from Close.
  EXPECT_EQ(f.events,
            (std::vector<std::string>{
                checking, "end", pick, checking,
                "progress Zorvent Updater | Downloading the release 25% 512 B / 2.0 KiB | 25",
                "progress Zorvent Updater | Downloading the release 10 B", "end", pick, checking,
                "end", pick, checking, "end", "show", "end"}));
}

// A dialog as a macOS alert: the button Enter presses is the alert's
// default one, the others follow in order; each response names the
// dialog's button, a cancelled alert none.
TEST(Windowed, MacAlertsKeepTheButtonsAndTheirMeaning) {
  // The array is indexed by the alert's response number, 0 to 3. A response for a button the alert
  // does not have means nothing was chosen, the same as a cancel.
  struct Case {
    std::string name;
    Dialog d;
    std::string header, message;
    int level;
    std::string def, alt, other;
    std::optional<std::size_t> answers[4];  // default, alternate, other, cancel
  };
  // Takes the default button last, so that each row shows the button list and the index Enter
  // presses side by side.
  const auto dialog = [](std::string heading, std::string body, Icon icon,
                         std::vector<std::string> buttons, std::size_t enter) {
    Dialog d;
    d.title = "Zorvent Updater";
    d.heading = std::move(heading);
    d.body = std::move(body);
    d.icon = icon;
    d.buttons = std::move(buttons);
    d.defaultButton = enter;
    return d;
  };
  // With buttons A, B, C and Enter on 1, the alert order becomes B, A, C, so responses 0, 1, 2 map
  // back to 1, 0, 2. Returning the raw response instead would swap yes and no in the "switch off"
  // row. A dialog without a heading moves its body up into the header and leaves the message
  // empty. The levels are 0 for an error, 1 for information and 2 for a warning.
  const Case cases[] = {
      {"switch on, Enter says yes",
       dialog("Updated", "· /a", Icon::Info, {"Turn on", "Close"}, 0),
       "Updated",
       "· /a",
       1,
       "Turn on",
       "Close",
       "",
       {0, 1, std::nullopt, std::nullopt}},
      {"switch off, Enter says no",
       dialog("Up to date", "", Icon::Info, {"Turn off", "Close"}, 1),
       "Up to date",
       "",
       1,
       "Close",
       "Turn off",
       "",
       {1, 0, std::nullopt, std::nullopt}},
      {"close alone, a warning",
       dialog("Not found", "", Icon::Warning, {"Close"}, 0),
       "Not found",
       "",
       2,
       "Close",
       "",
       "",
       {0, std::nullopt, std::nullopt, std::nullopt}},
      {"an error with lines but no heading",
       dialog("", "· /a: failed", Icon::Error, {"Close"}, 0),
       "· /a: failed",
       "",
       0,
       "Close",
       "",
       "",
       {0, std::nullopt, std::nullopt, std::nullopt}},
      {"three buttons",
       dialog("h", "b", Icon::Info, {"A", "B", "C"}, 1),
       "h",
       "b",
       1,
       "B",
       "A",
       "C",
       {1, 0, 2, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Alert a = AlertOf(c.d);
    EXPECT_EQ(a.header, c.header);
    EXPECT_EQ(a.message, c.message);
    EXPECT_EQ(a.level, c.level);
    EXPECT_EQ(a.defaultTitle, c.def);
    EXPECT_EQ(a.alternateTitle, c.alt);
    EXPECT_EQ(a.otherTitle, c.other);
    for (unsigned long r = 0; r < 4; ++r) {
      EXPECT_EQ(AnswerOf(a, r), c.answers[r]) << "response " << r;
      // Response 1 with the flag added is 257 and must still read as 1.
      EXPECT_EQ(AnswerOf(a, r | 0x100), c.answers[r]) << "flags above the response are ignored";
    }
  }
}

// A typed folder (the macOS text field) is taken as the console takes one:
// blanks and quotes around it go.
TEST(Windowed, ATypedFolderLosesItsQuotes) {
  Front f;
  f.rec->folder = "  \"/Users/me/ext\" ";
  EXPECT_EQ(f.ui.PickDir(), (std::pair<std::string, bool>{"/Users/me/ext", true}));
  // Empty once the quotes are gone, and so no choice. The console differs here: it reports a typed
  // pair of quotes as chosen, with an empty path.
  f.rec->folder = " '' ";
  EXPECT_EQ(f.ui.PickDir(), (std::pair<std::string, bool>{"", false}));
}

// Who gets the windows: a person who opened the program from Explorer or the
// Finder, on a desktop; every other start keeps the console.
TEST(Windowed, WhoGetsTheWindows) {
  // The name says how the program was started and is printed when its row fails.
  struct Case {
    std::string name;
    Opening o;
    bool windowed;
  };
  // One flag sets output and error together. A process count of 1 means the console is ours alone,
  // whereas 2 means a shell shares it.
  const auto win = [](int processes, bool in, bool out) {
    Opening o;
    o.os = "windows";
    o.consoleProcesses = processes;
    o.terminalIn = in;
    o.terminalOut = o.terminalErr = out;
    o.desktop = true;
    return o;
  };
  // One flag sets all three streams; the Finder mark is separate, because a start from the Finder
  // is also recognised without it when no stream is a terminal.
  const auto mac = [](bool finder, bool terminal, bool desktop) {
    Opening o;
    o.os = "darwin";
    o.finder = finder;
    o.terminalIn = o.terminalOut = o.terminalErr = terminal;
    o.desktop = desktop;
    return o;
  };
  // This and the next variant begin as the Explorer start that does get windows and change a
  // single field, so that field alone accounts for the refusal.
  Opening bg = win(1, true, true);
  bg.background = true;
  Opening service = win(1, true, true);
  service.desktop = false;
  // Begins as a Finder start with no terminal. One stream on a terminal is enough to keep the
  // console.
  Opening half = mac(false, false, true);
  half.terminalErr = true;
  // With every stream redirected the streams look just like a Finder start, and the controlling
  // terminal is what gives the shell away.
  Opening redirected = mac(false, false, true);
  redirected.controllingTerminal = true;
  // A desktop is not enough by itself: on this system the console is kept.
  Opening linux;
  linux.os = "linux";
  linux.desktop = true;
  // The desktop is required even with the Finder mark, as the last ssh row shows. On Windows both
  // input and output must be on the console, so redirecting either one keeps the console
  // interface.
  const Case cases[] = {
      {"Explorer: a console of our own", win(1, true, true), true},
      {"cmd or PowerShell: a shared console", win(2, true, true), false},
      {"a script that redirected our output", win(1, true, false), false},
      {"a script that gave us no input console", win(1, false, true), false},
      {"no console at all", win(0, false, false), false},
      {"background", bg, false},
      {"no desktop (a service, ssh)", service, false},
      {"Finder with -psn_", mac(true, false, true), true},
      {"Finder: no terminal on any stream", mac(false, false, true), true},
      {"Terminal", mac(false, true, true), false},
      {"a terminal on one stream", half, false},
      {"a script in Terminal, every stream redirected", redirected, false},
      {"ssh without a terminal", mac(false, false, false), false},
      {"ssh with -psn_", mac(true, false, false), false},
      {"Linux", linux, false},
  };
  for (const auto& c : cases) EXPECT_EQ(UseWindowed(c.o), c.windowed) << c.name;
}

}  // namespace
}  // namespace zorvent::ui
