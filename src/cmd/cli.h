// The command line: flags in the one-or-two-dash style, and the entry logic
// that turns arguments and the environment into one run.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "run/run.h"
#include "ui/messages.h"

namespace zorvent::cmd {

// The usage line printed after a command-line error.
std::string Usage();

// What the command line asked for.
struct Parsed {
  run::Args args;
  bool version = false;
  std::vector<std::string> rest;     // arguments left over after the flags
  std::optional<std::string> error;  // the parser's or our own error text
  // An error told in the person's language (from the catalogue), when error
  // is empty.
  struct Told {
    ui::Msg msg;
    std::vector<std::string> args;
  };
  std::optional<Told> told;
};

// Parses the arguments (the program name already removed, "-psn_" arguments
// not yet dropped).
Parsed Parse(const std::vector<std::string>& argv);

// Fills the scheduler and the installed-copy fields of the record, each with
// the record's file operations, clock (and the scheduler's sleep; the
// installed copy's keys) already in it.
void wireAuto(run::Deps& d);

// The whole entry logic over the process's standard streams; returns the exit
// status.
int realMain(const std::vector<std::string>& argv, std::istream& in, std::ostream& out,
             std::ostream& err);

}  // namespace zorvent::cmd
