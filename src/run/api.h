// The two seams through which the run driver reaches the system's scheduler
// and the installed copy of the updater. Header only: the scheduler and the
// self-updater implement them without linking the driver or the engine.
#pragma once

#include <string>

#include "base/context.h"
#include "base/error.h"

namespace zorvent::run {

// The scheduler as the driver sees it.
class ScheduleAPI {
 public:
  virtual ~ScheduleAPI() = default;
  virtual Result<void> Disable() = 0;
  virtual Result<void> Enable(const std::string& exe) = 0;
  virtual bool Enabled() = 0;
};

// The installed copy of the updater as the driver sees it.
class SelfAPI {
 public:
  virtual ~SelfAPI() = default;
  // Installs the running updater; gives the installed executable's path.
  virtual Result<std::string> Install() = 0;
  virtual bool Installed() = 0;
  // The installed copy's version as it reports it; "" when there is none.
  virtual std::string InstalledVersion() { return ""; }
  virtual Result<void> Uninstall() = 0;
  // True when a newer signed build replaced the installed copy.
  virtual Result<bool> Update(const Context& ctx) = 0;
  // Whether this run is the installed copy on a system whose scheduled runs
  // go through a starter (Windows), with no starter beside it: what a
  // registration by an earlier version left, whose task starts the copy
  // itself. Install then writes the starter and gives its path.
  virtual bool NeedsStarter() { return false; }
};

}  // namespace zorvent::run
