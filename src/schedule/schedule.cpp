#include "schedule/schedule.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "base/file.h"
#include "base/path.h"
#include "base/process.h"
#include "base/text.h"
#include "state/datadir.h"

namespace zorvent::schedule {

Scheduler New(std::string_view os, std::string_view home,
              std::function<std::string(std::string_view)> getenv) {
  Scheduler s;
  s.OS = std::string(os);
  s.Home = std::string(home);
  s.Getenv = std::move(getenv);
  s.UID = ::getuid();
  s.Exec = run;
  s.Now = [] { return std::chrono::system_clock::now(); };
  s.Sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_name != nullptr) {
    s.User = pw->pw_name;
  }
  return s;
}

Result<void> run(const std::string& program, const std::vector<std::string>& args) {
  return process::RunChecked(program, args, {.withArgs = true, .maxOutput = 300});
}

Result<void> removeIfExists(const std::string& p) {
  if (::remove(p.c_str()) == 0 || errno == ENOENT) return Ok();
  return Error::Os("remove", p, LastErrno());
}

Result<void> writeFile(const std::string& p, std::string_view content) {
  ZV_TRY(file::MkdirAll(path::Dir(p), 0755));
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Error::Os("open", p, LastErrno());
  auto w = file::WriteAll(fd, content, p);
  const int closed = ::close(fd);
  if (!w.ok()) return w.error();
  if (closed != 0) return Error::Os("close", p, LastErrno());
  return Ok();
}

bool fileExists(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

std::string Scheduler::dataDir() const {
  return state::DataDir(OS, Home, Getenv);
}

std::string Scheduler::domain() const {
  return "gui/" + std::to_string(UID);
}

std::string Scheduler::plistPath() const {
  return path::Join({Home, "Library", "LaunchAgents", kPlist});
}

Result<void> Scheduler::Enable(const std::string& exe) {
  if (OS == "darwin") return macEnable(exe);
  if (OS == "windows") return winEnable(exe);
  if (OS == "linux") return linuxEnable(exe);
  return Error::Text("자동 업데이트를 지원하지 않는 운영체제 " + OS);
}

Result<void> Scheduler::Disable() {
  if (OS == "darwin") return macDisable();
  if (OS == "windows") return winDisable();
  if (OS == "linux") return linuxDisable();
  return Ok();
}

bool Scheduler::Enabled() {
  if (OS == "darwin") return fileExists(plistPath());
  if (OS == "windows") return Exec(schtasks(), {"/Query", "/TN", kTaskName}).ok();
  if (OS == "linux") return fileExists(path::Join({unitDir(), kTimerUnit}));
  return false;
}

}  // namespace zorvent::schedule
