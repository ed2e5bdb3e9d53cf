/*
 * Settles on Korean or English from an override, the system's own preference or the locale
 * variables. The first source that gives an answer wins, and any locale that is not Korean ends as
 * English.
 */
#include "ui/lang.h"

#include "base/platform/environment.h"
#include "base/text.h"

namespace zorvent::ui {

Lang langOf(std::string_view locale) {
  // The length test comes first so that both indexes exist; "ko_KR.UTF-8" gives Korean, a lone "k"
  // English.
  if (locale.size() >= 2 && (locale[0] == 'k' || locale[0] == 'K') &&
      (locale[1] == 'o' || locale[1] == 'O')) {
    return Lang::Ko;
  }
  return Lang::En;
}

std::string firstAppleLang(std::string_view output) {
  std::string_view s = text::TrimSpace(output);
  if (!s.empty() && s.front() == '(') s.remove_prefix(1);
  s = text::TrimSpace(s);
  if (auto comma = s.find(','); comma != std::string_view::npos) s = s.substr(0, comma);
  // A list with one entry has no comma, so this cut drops the closing parenthesis on the next
  // line. The trim before it matters: a newline right after the opening parenthesis would
  // otherwise leave nothing.
  if (auto nl = s.find('\n'); nl != std::string_view::npos) s = s.substr(0, nl);
  return std::string(text::TrimAny(text::TrimSpace(s), "\""));
}

std::string macFirstLang(const Runner& run) {
  auto out = run ? run("/usr/bin/defaults", {"read", "-g", "AppleLanguages"})
                 : process::Run("/usr/bin/defaults", {"read", "-g", "AppleLanguages"},
                                process::Streams::StdoutOnly);
  if (out.err) return "";
  return firstAppleLang(out.combined);
}

Lang DetectLang(std::string_view os, const Getenv& getenv, const Runner& run,
                const DisplayLanguage& display) {
  const std::string forced = getenv("ZORVENT_UPDATER_LANG");
  if (forced == "ko") return Lang::Ko;
  if (forced == "en") return Lang::En;
  if (os == "darwin") {
    const std::string first = macFirstLang(run);
    // An empty answer falls through to the locale variables, unlike the Windows branch, which
    // returns whatever it gets.
    if (!first.empty()) return langOf(first);
  } else if (os == "windows") {
    return langOf(display ? display() : env::DisplayLanguage());
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const std::string v = getenv(name);
    // The first variable that is set decides alone: LC_ALL=C gives English even when LANG is
    // ko_KR.UTF-8.
    if (!v.empty()) return langOf(v);
  }
  return Lang::En;
}

}  // namespace zorvent::ui
