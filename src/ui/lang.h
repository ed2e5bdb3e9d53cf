// Which language a run speaks.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/platform/environment.h"
#include "base/platform/process.h"
#include "ui/messages.h"

namespace zorvent::ui {

using Getenv = env::Getenv;
// Runs a program and gives its output (standard output) and failure.
using Runner = std::function<process::Output(const std::string&, const std::vector<std::string>&)>;

// The user's display language as a locale name ("ko-KR"), or "".
using DisplayLanguage = std::function<std::string()>;

// ZORVENT_UPDATER_LANG ("ko"/"en"), then on macOS the first preferred
// language, on Windows the display language (the locale variables are not
// read there), else LC_ALL, LC_MESSAGES, LANG; else English. The system's own
// ways of asking are used where run or display is empty.
Lang DetectLang(std::string_view os, const Getenv& getenv, const Runner& run = {},
                const DisplayLanguage& display = {});

// "ko" for a locale text beginning with "ko" in any case, else "en".
Lang langOf(std::string_view locale);

// The first entry of `defaults read -g AppleLanguages` output.
std::string firstAppleLang(std::string_view output);

// The macOS user's first preferred language, or "".
std::string macFirstLang(const Runner& run);

}  // namespace zorvent::ui
