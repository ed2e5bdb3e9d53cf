// The front ends: the console for runs started by a person, and a silent one
// for background runs.
#pragma once

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/code.h"
#include "base/error.h"
#include "ui/messages.h"

namespace zorvent::ui {

// What became of one folder, as the front end shows it.
// Refused: a target folder named through a link that leads to no folder
// (Err says why); nothing of it was read or changed.
enum class Fate { Updated, UpToDate, Newer, Skipped, Refused };

struct Outcome {
  std::string Dir;
  std::string From;
  std::string To;
  Fate What = Fate::Skipped;
  std::optional<Error> Err;  // why it failed
};

// How a run ended, for the front end to show.
struct Summary {
  std::vector<Outcome> Outcomes;
  std::string Latest;
  zorvent::Code Code = zorvent::Code::OK;
  bool CanAuto = false;
  bool AutoEnabled = false;
  bool FirstRun = false;
  bool PickTried = false;
  bool Rollback = false;
  int Restored = 0;
  // Why the updater's data folder could not be used (nothing was changed).
  std::optional<std::string> DataFolder;
  // What a person can do about a failure of the release manifest, told in a
  // line of its own before the closing message: the computer's clock (Value:
  // the time it shows), or a signature file the server lacks (Value: its name).
  enum class Why { None, Clock, NoSignature };
  Why Cause = Why::None;
  std::string CauseValue;
};

class UI {
 public:
  virtual ~UI() = default;
  // The run is over.
  virtual void Close() = 0;
  // Shows the end of the run; true when the person asked to switch automatic
  // updates to the other state.
  virtual bool Done(const Summary& s) = 0;
  virtual void Message(const std::string& text) = 0;
  // Discovery found nothing: a typed folder, or nothing.
  virtual std::pair<std::string, bool> PickDir() = 0;
  virtual void Start() = 0;
};

// The per-folder lines and the final message of a summary.
struct Composed {
  std::vector<std::string> lines;
  std::string final;
};
Composed Compose(Lang lang, const Summary& s);

// What --status shows.
struct StatusReport {
  struct Folder {
    std::string Dir;
    std::string Version;
    bool Checked = false;  // a status file was found
    std::string LastCheckAt, LastResult;
    bool AutoUpdate = false;
    std::string BackupVersion;  // empty: no backup
  };
  std::vector<Folder> Folders;
  std::optional<bool> AutoRegistered;  // nothing when this build cannot tell
  std::string InstalledVersion;        // empty: no installed copy
  std::string Channel;                 // empty: the default channel (no line)
  std::vector<std::string> Log;        // the newest entries
};
std::vector<std::string> ComposeStatus(Lang lang, const StatusReport& r);

// Whether an answer means yes: one of YesWords() in any case.
bool yes(std::string_view answer);

// Shows nothing and answers every question with no.
class Silent final : public UI {
 public:
  void Close() override {}
  bool Done(const Summary&) override { return false; }
  void Message(const std::string&) override {}
  std::pair<std::string, bool> PickDir() override { return {"", false}; }
  void Start() override {}
};

// Whether a console asks the person anything (the folder to use, automatic
// updates), and whether it waits for Enter before the run closes.
enum class Questions { Ask, None };
enum class AtClose { Return, WaitForEnter };

// Prints to out and reads answers from in.
class Console final : public UI {
 public:
  Console(Lang l, std::istream& in, std::ostream& out, Questions questions = Questions::Ask,
          AtClose atClose = AtClose::Return);
  void Close() override;
  bool Done(const Summary& s) override;
  void Message(const std::string& text) override;
  std::pair<std::string, bool> PickDir() override;
  void Start() override;

 private:
  // One line without surrounding white space; false at the end of input.
  std::pair<std::string, bool> readLine();
  void line(const std::string& text);
  void prompt(const std::string& text);

  Lang l_;
  std::istream& in_;
  std::ostream& out_;
  bool ask_;
  bool wait_;
};

// The silent front end when silent is set, else a console reading in and
// printing to out.
std::unique_ptr<UI> New(bool silent, Lang lang, std::istream& in, std::ostream& out);

}  // namespace zorvent::ui
