/*
 * Turns the argument list into one updater run and its exit status. Parse fills the flags and
 * records at most one complaint, either as finished text or as a message still to be put in the
 * person's language. realMain answers complaints and the version request at once; otherwise it
 * fills a run::Deps record, picks console or dialogs, has wireAuto build the scheduler and the
 * installed copy from that record, and hands everything to run::Run. The order matters, because
 * later fields are built from earlier ones.
 */
#include "cmd/cli.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <thread>

#include "base/file.h"
#include "base/platform/console.h"
#include "base/platform/environment.h"
#include "base/text.h"
#include "consts/consts.h"
#include "manifest/client.h"
#include "schedule/schedule.h"
#include "selfupdate/selfupdate.h"
#include "state/channel.h"
#include "ui/formats.h"
#include "ui/lang.h"
#include "ui/ui.h"
#include "ui/windowed.h"

namespace zorvent::cmd {
namespace {

// Only these exact spellings count: "yes" or "tRUE" gives nothing, which Parse reports as an
// error.
std::optional<bool> parseBool(std::string_view v) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (v == t) return true;
  }
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (v == f) return false;
  }
  return std::nullopt;
}

}  // namespace

// Flags are read from the left until the first argument that is not one; what follows goes to rest
// untouched. A syntax error returns at once, while conflicts between flags are judged after the
// whole line is read. A flag given twice keeps its last value.
Parsed Parse(const std::vector<std::string>& raw) {
  Parsed p;
  std::string autoValue;  // --auto's value, as given
  bool channelGiven = false;
  std::vector<std::string> argv;
  for (const auto& a : raw) {
    if (!(a.size() >= 5 && a.rfind("-psn_", 0) == 0)) argv.push_back(a);
  }
  std::size_t i = 0;
  auto fail = [&p](std::string text) {
    p.error = std::move(text);
    return p;
  };
  while (i < argv.size()) {
    const std::string& s = argv[i];
    // A lone "-" is an ordinary argument and ends the flags, as does an empty one.
    if (s.size() < 2 || s[0] != '-') break;
    std::size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      // A bare "--" is consumed and ends the flags, so a later "--force" lands in rest.
      if (s.size() == 2) {
        ++i;
        break;
      }
    }
    std::string name = s.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=')
      return fail(ui::Say(ui::Detail::BadFlagSyntax, {s}));
    ++i;
    bool hasValue = false;
    std::string value;
    // Only the first "=" splits: "--dir=a=b" gives the name dir and the value "a=b".
    if (auto eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    bool* boolFlag = name == "background"               ? &p.args.Background
                     : name == "force"                  ? &p.args.Force
                     : name == "rollback"               ? &p.args.Rollback
                     : name == "status"                 ? &p.args.Status
                     : name == "version" || name == "v" ? &p.version
                                                        : nullptr;
    std::string* textFlag = name == "dir"       ? &p.args.Dir
                            : name == "auto"    ? &autoValue
                            : name == "channel" ? &p.args.Channel
                                                : nullptr;
    if (name == "channel") channelGiven = true;
    if (boolFlag == nullptr && textFlag == nullptr) {
      // Help goes out as an error, so realMain prints it with the usage line on err and returns
      // the usage status.
      if (name == "help" || name == "h") return fail(ui::Say(ui::Detail::HelpAsked));
      return fail(ui::Say(ui::Detail::UnknownFlag, {name}));
    }
    if (boolFlag != nullptr) {
      // A switch never takes the next argument: "--force false" turns force on and leaves "false"
      // in rest, while "--force=false" turns it off.
      if (!hasValue) {
        *boolFlag = true;
        continue;
      }
      auto b = parseBool(value);
      if (!b) {
        return fail(
            ui::Say(ui::Detail::NotBoolean, {value, name, ui::Say(ui::Detail::ParseError)}));
      }
      *boolFlag = *b;
      continue;
    }
    // The next argument is taken whatever it looks like, even with a leading dash. "--dir="
    // already has its value, an empty one, and takes nothing more.
    if (!hasValue && i < argv.size()) {
      value = argv[i++];
      hasValue = true;
    }
    if (!hasValue) return fail(ui::Say(ui::Detail::FlagNeedsValue, {name}));
    *textFlag = value;
  }
  p.rest.assign(argv.begin() + std::ptrdiff_t(i), argv.end());
  // An empty value is no switch at all.
  p.args.Auto = autoValue == "on"    ? run::AutoSwitch::On
                : autoValue == "off" ? run::AutoSwitch::Off
                                     : run::AutoSwitch::None;
  // The first matching rule wins, so error and told are never both set. Values are compared
  // exactly: "--auto=ON" is refused. channelGiven separates an empty --channel, which still has to
  // pass ValidChannel, from no flag at all.
  if (!autoValue.empty() && p.args.Auto == run::AutoSwitch::None) {
    p.error = ui::Say(ui::Detail::AutoOnOff);
  } else if (p.args.Status && (p.args.Background || p.args.Force || p.args.Rollback ||
                               p.args.Auto != run::AutoSwitch::None)) {
    p.error = ui::Say(ui::Detail::StatusAlone);
  } else if (channelGiven && !state::ValidChannel(p.args.Channel)) {
    p.told = Parsed::Told{ui::Msg::BadChannel, {text::Quote(p.args.Channel)}};
  } else if (channelGiven &&
             (p.args.Status || p.args.Rollback || p.args.Auto != run::AutoSwitch::None)) {
    p.told = Parsed::Told{ui::Msg::ChannelWith, {}};
  }
  return p;
}

// The usage line is Korean even when the error above it was told in another language.
std::string Usage() {
  return ui::T(ui::Lang::Ko, ui::Msg::Usage);
}

// Reads OS, Home, Getenv, HTTP, Files, Now, Sleep and Keys from the record, so these must be set
// before the call; changing them afterwards does not rewire the two objects.
void wireAuto(run::Deps& d) {
  auto scheduler = std::make_shared<schedule::Scheduler>(schedule::New(d.OS, d.Home, d.Getenv));
  auto self = std::make_shared<selfupdate::Self>(selfupdate::New(d.OS, d.Home, d.Getenv, d.HTTP));
  scheduler->Files = d.Files;
  scheduler->Now = d.Now;
  scheduler->Sleep = d.Sleep;
  // The installed copy trusts updater.json by the run's keys and judges its
  // expiry by the run's clock.
  self->Files = d.Files;
  self->Keys = d.Keys;
  self->Now = d.Now;
  // The lambda holds its own copy of the sleep, so it does not depend on d, which realMain moves
  // away afterwards.
  self->Sleep = [sleep = d.Sleep](std::chrono::milliseconds w) { sleep(w); };
  d.Schedule = std::move(scheduler);
  d.Self = std::move(self);
}

int realMain(const std::vector<std::string>& argv, std::istream& in, std::ostream& out,
             std::ostream& err) {
  Parsed p = Parse(argv);
  if (p.error || p.told || !p.rest.empty() || p.version) {
    // A valid version request wins over leftover arguments, but not over an error.
    if (p.version && !p.error && !p.told) {
      out << consts::Version() << '\n';
      return ExitStatus(Code::OK);
    }
    // With no error, no told message and no version request, only a non-empty rest can have led
    // here, so front() has an element.
    const std::string text = p.error  ? *p.error
                             : p.told ? ui::T(ui::DetectLang(std::string(consts::OS()), env::Get),
                                              p.told->msg, p.told->args)
                                      : ui::Say(ui::Detail::UnknownArg, {p.rest.front()});
    err << text << '\n' << Usage() << '\n';
    return ExitStatus(Code::Usage);
  }
  run::Deps d;
  d.Files = &file::OS();
  d.Now = [] { return std::chrono::system_clock::now(); };
  d.Sleep = [](std::chrono::nanoseconds n) { std::this_thread::sleep_for(n); };
  d.Keys = consts::Keys();
  d.Home = env::HomeDir();
  d.Getenv = env::Get;
  d.OS = std::string(consts::OS());
  // Needs OS and Getenv, set just above.
  d.Lang = ui::DetectLang(d.OS, d.Getenv);
  d.HTTP = manifest::NewClient();
  // The front end a person gets; run::Run silences it, and the progress
  // below, for a background run.
  d.UI = std::make_shared<ui::Console>(d.Lang, in, out);
  // A person who opened us from Explorer or the Finder gets the system's
  // dialogs; every run from a terminal, a script or ssh keeps the console.
  if (&in == &std::cin && &out == &std::cout) {
    // Comparing addresses confines this to the process's real streams; a caller passing others
    // keeps the console front end.
    const console::Opening o = console::HowOpened();
    // Looks at the raw arguments, because Parse drops the "-psn_" ones from its own copy.
    const bool finder = std::any_of(argv.begin(), argv.end(),
                                    [](const std::string& a) { return a.rfind("-psn_", 0) == 0; });
    const ui::Opening opening{.os = d.OS,
                              .background = p.args.Background,
                              .finder = finder,
                              .terminalIn = o.terminalIn,
                              .terminalOut = o.terminalOut,
                              .terminalErr = o.terminalErr,
                              .controllingTerminal = o.controllingTerminal,
                              .consoleProcesses = o.consoleProcesses,
                              .desktop = o.desktop};
    if (ui::UseWindowed(opening)) {
      // Without system dialogs the console front end set earlier stays.
      if (auto dialogs = ui::SystemDialogs(d.Lang)) {
        auto windowed = std::make_unique<ui::Windowed>(d.Lang, std::move(dialogs));
        // w is a plain pointer taken before the ownership moves into d.UI; it is valid only while
        // d.UI keeps that object alive.
        d.ProgressTo = [w = windowed.get()](std::int64_t got, std::optional<std::int64_t> total) {
          w->Downloaded(got, total);
        };
        d.UI = std::move(windowed);
      }
    }
  }
  // A person at a terminal sees the download move; scripts and logs never do.
  if (&err == &std::cerr && console::IsTerminal(console::Stream::Err)) d.ProgressOut = &err;
  // Must come before d is moved into the run, which needs Schedule and Self filled.
  wireAuto(d);
  return run::Run(Context(), p.args, std::move(d));
}

}  // namespace zorvent::cmd
