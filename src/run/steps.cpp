#include <optional>

#include "apply/copy.h"
#include "apply/version.h"
#include "run/run.h"
#include "state/log.h"
#include "state/status.h"
#include "zorvent/build_config.h"

namespace zorvent::run {
namespace {

// Parses an RFC 3339 time: a fraction of any length, zone Z or +hh:mm/-hh:mm.
std::optional<std::chrono::system_clock::time_point> parseRFC3339(std::string_view s) {
  auto digits = [&s](std::size_t at, std::size_t n) -> std::optional<int> {
    if (at + n > s.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') {
    return std::nullopt;
  }
  auto year = digits(0, 4), month = digits(5, 2), day = digits(8, 2);
  auto hour = digits(11, 2), minute = digits(14, 2), second = digits(17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  if (*month < 1 || *month > 12 || *day < 1 || *hour > 23 || *minute > 59 || *second > 59) {
    return std::nullopt;
  }
  using namespace std::chrono;
  const year_month_day ymd{std::chrono::year(*year), std::chrono::month(unsigned(*month)),
                           std::chrono::day(unsigned(*day))};
  if (!ymd.ok()) return std::nullopt;
  std::size_t i = 19;
  nanoseconds frac{0};
  if (i < s.size() && s[i] == '.') {
    ++i;
    const std::size_t start = i;
    std::int64_t scale = 100000000, ns = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      ns += (s[i] - '0') * scale;
      scale /= 10;
      ++i;
    }
    if (i == start) return std::nullopt;
    frac = nanoseconds(ns);
  }
  seconds offset{0};
  if (i < s.size() && s[i] == 'Z') {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    auto oh = digits(i + 1, 2), om = digits(i + 4, 2);
    if (!oh || !om || i + 3 >= s.size() || s[i + 3] != ':' || *oh > 23 || *om > 59) {
      return std::nullopt;
    }
    offset = hours(*oh) + minutes(*om);
    if (s[i] == '-') offset = -offset;
    i += 6;
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  const auto local = sys_days(ymd) + hours(*hour) + minutes(*minute) + seconds(*second);
  return time_point_cast<system_clock::duration>(local - offset + frac);
}

}  // namespace

Result<void> setAuto(const Deps& d, bool on, const std::vector<std::string>& folders,
                     const std::string& dataDir) {
  if (!d.Schedule || !d.Self) {
    return Error::Text("이 판은 자동 업데이트를 지원하지 않습니다");
  }
  if (on) {
    auto exe = d.Self->Install();
    if (!exe.ok()) return exe.error();
    ZV_TRY(d.Schedule->Enable(*exe));
  } else {
    ZV_TRY(d.Schedule->Disable());
    ZV_TRY(d.Self->Uninstall());
  }
  for (const auto& dir : folders) {
    auto installed = apply::ReadVersion(dir);
    if (!installed.ok() || !installed->zorvent) continue;
    auto read = state::ReadStatus(dir);
    state::Status s = read.status;
    if (!read.found) {
      s = state::Status{.Schema = 1,
                        .UpdaterVersion = std::string(build::kVersion),
                        .ExtVersion = installed->version};
    }
    s.AutoUpdate = on;
    (void)state::WriteStatus(dir, s);
  }
  (void)state::AppendLog(dataDir, std::string("자동 업데이트 ") + (on ? "켬" : "끔"));
  return Ok();
}

std::string autoMsg(std::string_view lang, bool on) {
  return ui::T(lang, on ? "autoOn" : "autoOff");
}

ui::Summary rollback(const Deps&, const std::vector<std::string>& folders,
                     const std::string& dataDir) {
  ui::Summary s;
  s.Rollback = true;
  bool failed = false;
  for (const auto& dir : folders) {
    auto r = apply::Rollback(dir, dataDir);
    if (!r.ok() && r.error().is(Kind::NoBackup)) continue;
    apply::Outcome o;
    o.Dir = dir;
    o.Action = apply::Action::Update;
    if (!r.ok()) o.Err = r.error();
    auto now = apply::ReadVersion(dir);
    if (now.ok()) o.From = now->version;
    if (!r.ok()) {
      failed = true;
    } else {
      ++s.Restored;
      auto status = state::ReadStatus(dir);
      if (status.found) {
        status.status.ExtVersion = o.From;
        (void)state::WriteStatus(dir, status.status);
      }
    }
    s.Outcomes.push_back(std::move(o));
  }
  s.Code = failed ? kFailed : s.Restored == 0 ? kNoFolder : kOK;
  return s;
}

void maybeJitter(const Deps& d, const std::vector<std::string>& folders) {
  if (d.OS == "linux") return;
  std::optional<std::chrono::system_clock::time_point> latest;
  for (const auto& dir : folders) {
    auto read = state::ReadStatus(dir);
    if (!read.found) continue;
    auto t = parseRFC3339(read.status.LastCheckAt);
    if (t && (!latest || *t > *latest)) latest = t;
  }
  if (!latest) return;
  if (d.Now() - *latest > std::chrono::hours(12)) return;
  d.Sleep(d.Jitter());
}

void selfUpdate(const Deps& d, const Context& ctx, const std::string& dataDir, const Args& a) {
  if (!a.Background) return;
  if (!d.Self || !d.Self->Installed()) return;
  auto r = d.Self->Update(ctx);
  if (!r.ok()) {
    (void)state::AppendLog(dataDir, "업데이터 자기 업데이트 실패: " + r.error().text());
  } else if (*r) {
    (void)state::AppendLog(dataDir, "업데이터 자기 업데이트 완료");
  }
}

}  // namespace zorvent::run
