/*
 * Checks the command line from its arguments to the exit code and the text on both streams, and
 * how a run's effects are handed on. Parse fills the arguments and reports trouble in two ways:
 * error holds fixed texts, and told holds a message shown in the person's language. realMain
 * prints either one, followed by the usage line, and returns 1. Command lines that would start a
 * normal run are checked through Parse alone, so no update begins here.
 */
#include "cmd/cli.h"

#include <gtest/gtest.h>

#include <sstream>

#include "consts/consts.h"
#include "schedule/schedule.h"
#include "selfupdate/selfupdate.h"

#include "support/matchers.h"

namespace zorvent::cmd {
namespace {

const std::string kUsageLine =
    "사용: zorvent-updater [--background] [--force] [--rollback] [--dir <폴더>] [--auto on|off] "
    "[--status] [--version]\n";
const std::string kStatusAlone =
    "--status 는 --background, --force, --rollback, --auto 와 함께 쓸 수 없음";

struct Ran {
  int code;
  std::string out, err;
};

// Runs the entry logic for command lines that end before any run starts.
Ran runMain(const std::vector<std::string>& argv) {
  // The input is empty, so nothing here can wait for an answer.
  std::istringstream in;
  std::ostringstream out, err;
  int code = realMain(argv, in, out, err);
  return {code, out.str(), err.str()};
}

// The scheduler and the installed copy work with the run's own effects: its
// file operations, clock and sleep, and (the installed copy) its keys.
TEST(WireAuto, TheRunsEffectsReachTheSchedulerAndTheInstalledCopy) {
  // A separate object makes the pointer checks below meaningful: a default set of file operations
  // would have another address.
  file::SystemOps ops;  // not the process's own
  const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
  int slept = 0;
  run::Deps d;
  d.Files = &ops;
  d.Now = [at] { return at; };
  d.Sleep = [&slept](std::chrono::nanoseconds) { ++slept; };
  d.Keys = {"first key", "second key"};
  d.OS = "linux";
  d.Home = "/nonexistent";
  d.Getenv = [](std::string_view) { return std::string(); };
  wireAuto(d);
  // Deps holds the installed copy and the scheduler through base types, so the casts check that
  // the expected classes were put there and give access to their fields.
  auto* self = dynamic_cast<selfupdate::Self*>(d.Self.get());
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(self->Files, &ops);
  EXPECT_EQ(self->Keys, d.Keys);
  EXPECT_EQ(self->Now(), at);
  // The sleep only adds to the counter. Both objects share it, so it reads 1 after this call and 2
  // after the scheduler's.
  self->Sleep(std::chrono::milliseconds(5));
  EXPECT_EQ(slept, 1);
  auto* scheduler = dynamic_cast<schedule::Scheduler*>(d.Schedule.get());
  ASSERT_NE(scheduler, nullptr);
  EXPECT_EQ(scheduler->Files, &ops);
  EXPECT_EQ(scheduler->Now(), at);
  scheduler->Sleep(std::chrono::milliseconds(5));
  EXPECT_EQ(slept, 2);
}

TEST(CommandLine, Errors) {
  struct Case {
    std::vector<std::string> argv;
    // The texts follow Go's flag package: one dash or two mean the same, and the message names the
    // flag with one dash. A switch takes a value only after "=", so in "--force false" the word
    // false is left over and refused. Parsing ends at the first argument that is not a flag, which
    // is why "b" is reported and the --force after it is not read.
    std::string error;
  } cases[] = {
      {{"--nope"}, "flag provided but not defined: -nope"},
      {{"-nope=1"}, "flag provided but not defined: -nope"},
      {{"-h"}, "flag: help requested"},
      {{"--help"}, "flag: help requested"},
      {{"-help"}, "flag: help requested"},
      {{"--h"}, "flag: help requested"},
      {{"--dir"}, "flag needs an argument: -dir"},
      {{"--auto"}, "flag needs an argument: -auto"},
      {{"--force=yes"}, "invalid boolean value \"yes\" for -force: parse error"},
      {{"--force="}, "invalid boolean value \"\" for -force: parse error"},
      {{"--version=\x01"}, "invalid boolean value \"\\x01\" for -version: parse error"},
      {{"---force"}, "bad flag syntax: ---force"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"--auto=ON"}, "--auto 는 on 또는 off"},
      {{"--auto", "maybe"}, "--auto 는 on 또는 off"},
      {{"--auto="}, ""},  // empty means "not switching": a normal run would follow
      {{"--version", "--auto=maybe"}, "--auto 는 on 또는 off"},
      {{"extra"}, "알 수 없는 인자 \"extra\""},
      {{"--force", "false"}, "알 수 없는 인자 \"false\""},
      {{"--", "--force"}, "알 수 없는 인자 \"--force\""},
      {{"-", "x"}, "알 수 없는 인자 \"-\""},
      {{"say \"hi\"\n"}, "알 수 없는 인자 \"say \\\"hi\\\"\\n\""},
      {{"--dir", "a", "b", "--force"}, "알 수 없는 인자 \"b\""},
      {{"--status", "--rollback"}, kStatusAlone},
      {{"--status", "--auto=off"}, kStatusAlone},
      {{"--force", "--status"}, kStatusAlone},
      {{"--status", "--background"}, kStatusAlone},
  };
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    // An accepted command line would go on to a real run in realMain, so such a row stops at
    // Parse.
    if (c.error.empty()) {
      const Parsed p = Parse(c.argv);
      // The streamed text is evaluated only when the check fails, and then there is an error to
      // read.
      EXPECT_FALSE(p.error.has_value()) << *p.error;
      EXPECT_TRUE(p.rest.empty());
      EXPECT_EQ(p.args.Auto, run::AutoSwitch::None);
      continue;
    }
    Ran r = runMain(c.argv);
    EXPECT_EQ(r.code, 1) << c.argv[0];
    EXPECT_EQ(r.err, c.error + "\n" + kUsageLine) << c.argv[0];
    EXPECT_EQ(r.out, "");
  }
}

TEST(CommandLine, Version) {
  // Asking for the version wins over leftover arguments, which would otherwise be refused as
  // unknown. It does not win over a bad --auto value, as the Errors table shows.
  for (std::vector<std::string> argv :
       std::vector<std::vector<std::string>>{{"--version"},
                                             {"-v"},
                                             {"-version"},
                                             {"--v=true"},
                                             {"--version", "left", "over"},
                                             {"-psn_0_12345", "-v"}}) {
    Ran r = runMain(argv);
    EXPECT_EQ(r.code, 0) << argv[0];
    EXPECT_EQ(r.out, std::string(consts::Version()) + "\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST(CommandLine, Parsing) {
  // Both -psn_ arguments are dropped first. The second --dir then takes /z and replaces /x/y,
  // since the last value given holds.
  Parsed p = Parse({"-psn_0_1", "-force", "--dir=/x/y", "--background=false", "-rollback=T",
                    "--auto", "off", "--dir", "-psn_9", "/z"});
  EXPECT_FALSE(p.error.has_value()) << *p.error;
  EXPECT_TRUE(p.args.Force);
  EXPECT_FALSE(p.args.Background);
  EXPECT_TRUE(p.args.Rollback);
  EXPECT_EQ(p.args.Auto, run::AutoSwitch::Off);
  EXPECT_EQ(p.args.Dir, "/z") << "the -psn_ value is dropped, so the next argument is the value";
  EXPECT_TRUE(p.rest.empty());

  // After "--" nothing is read as a flag; the remainder lands in rest, which realMain refuses as
  // unknown arguments.
  Parsed dashdash = Parse({"--force", "--", "--rollback"});
  EXPECT_TRUE(dashdash.args.Force);
  EXPECT_FALSE(dashdash.args.Rollback);
  EXPECT_EQ(dashdash.rest, std::vector<std::string>{"--rollback"});

  Parsed twice = Parse({"--dir", "a", "--dir=b", "--force=false"});
  EXPECT_EQ(twice.args.Dir, "b");
  EXPECT_FALSE(twice.args.Force);

  // A flag that needs a value takes the next argument even if it looks like a flag, so Force stays
  // unset.
  Parsed flagAsValue = Parse({"--dir", "--force"});
  EXPECT_EQ(flagAsValue.args.Dir, "--force");
  EXPECT_FALSE(flagAsValue.args.Force);

  // The prefix alone is enough to be dropped, but it needs the underscore: -psn is treated as an
  // ordinary, undefined flag.
  Parsed psnOnly = Parse({"-psn_"});
  EXPECT_FALSE(psnOnly.error.has_value());
  EXPECT_TRUE(psnOnly.rest.empty());
  Parsed shortPsn = Parse({"-psn"});
  ASSERT_TRUE(shortPsn.error.has_value());
  EXPECT_EQ(*shortPsn.error, "flag provided but not defined: -psn");
  // Dropping comes before the flags are read, so --dir finds nothing after it.
  Parsed dirThenPsn = Parse({"--dir", "-psn_1"});
  ASSERT_TRUE(dirThenPsn.error.has_value());
  EXPECT_EQ(*dirThenPsn.error, "flag needs an argument: -dir");
}

// --channel: a strict name (it goes into a URL path), told in the person's
// language; never with --status, --rollback or --auto.
TEST(CommandLine, Channel) {
  struct Case {
    std::vector<std::string> argv;
    std::string channel;
    // Empty where the channel is accepted. An absent flag and "--channel=" both leave the name
    // empty, but only the second is refused, so the name alone cannot tell them apart. A refused
    // name is still kept in args, and 33 letters is one over the limit of 32.
    std::optional<ui::Msg> told;
  } cases[] = {
      {{"--channel", "beta"}, "beta", {}},
      {{"-channel=beta-2"}, "beta-2", {}},
      {{"--channel", "beta", "--channel", "stable"}, "stable", {}},
      {{"--channel=beta", "--background", "--force", "--dir", "/x"}, "beta", {}},
      {{}, "", {}},
      {{"--channel="}, "", ui::Msg::BadChannel},
      {{"--channel", "../../x"}, "../../x", ui::Msg::BadChannel},
      {{"--channel", "Beta"}, "Beta", ui::Msg::BadChannel},
      {{"--channel", "beta/latest"}, "beta/latest", ui::Msg::BadChannel},
      {{"--channel", "beta?x=1"}, "beta?x=1", ui::Msg::BadChannel},
      {{"--channel", std::string(33, 'b')}, std::string(33, 'b'), ui::Msg::BadChannel},
      {{"--channel", "beta", "--status"}, "beta", ui::Msg::ChannelWith},
      {{"--rollback", "--channel", "beta"}, "beta", ui::Msg::ChannelWith},
      {{"--channel", "stable", "--auto", "on"}, "stable", ui::Msg::ChannelWith},
  };
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    const Parsed p = Parse(c.argv);
    EXPECT_FALSE(p.error.has_value()) << *p.error;
    EXPECT_EQ(p.args.Channel, c.channel);
    EXPECT_EQ(p.told.has_value(), c.told.has_value());
    if (p.told && c.told) {
      EXPECT_EQ(p.told->msg, *c.told);
    }
  }
  // A missing value is a fault of flag syntax, so it goes to error and not to told.
  EXPECT_EQ(*Parse({"--channel"}).error, "flag needs an argument: -channel");
  EXPECT_EQ(*Parse({"--channel=x/y", "--auto=ON"}).error, "--auto 는 on 또는 off")
      << "the specified errors come first";

  // Told on standard error in the person's language, before the usage line.
  ::setenv("LC_ALL", "ko_KR.UTF-8", 1);
  // LC_ALL outranks the other locale variables, so the result does not depend on the machine's own
  // settings. The bad channel is refused although --version is also given.
  Ran ko = runMain({"--channel", "a/b", "--version"});
  ::setenv("LC_ALL", "en_US.UTF-8", 1);
  Ran en = runMain({"--channel", "beta", "--rollback"});
  ::unsetenv("LC_ALL");
  EXPECT_EQ(ko.code, 1);
  EXPECT_EQ(ko.out, "");
  EXPECT_EQ(ko.err,
            "--channel 에는 a-z, 0-9, - 로 된 32자 이하의 이름(또는 stable)을 주세요: \"a/b\"\n" +
                kUsageLine);
  EXPECT_EQ(en.code, 1);
  EXPECT_EQ(en.err, "--channel cannot be used with --status, --rollback or --auto\n" + kUsageLine);
}

}  // namespace
}  // namespace zorvent::cmd
