/*
 * Checks how the interface language is chosen, with fakes for the environment, the macOS
 * preferences tool and the Windows display language, so that results don't depend on the machine.
 * The first test passes them to DetectLang. The second covers the two text steps: taking the first
 * tag from the tool's list and turning a tag into a language.
 */
#include "ui/lang.h"

#include <gtest/gtest.h>

#include <map>

#include "support/matchers.h"

namespace zorvent::ui {
namespace {

Getenv envOf(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) {
    auto it = vars.find(std::string(name));
    // An unset variable reads as an empty string, so DetectLang can't tell the two apart through
    // this fake.
    return it == vars.end() ? std::string() : it->second;
  };
}

// A fake `defaults` that prints out, or fails when out is null.
Runner defaults(const char* out, int* calls = nullptr) {
  return [out, calls](const std::string& name, const std::vector<std::string>& args) {
    if (calls != nullptr) ++*calls;
    // The fake also checks the exact command line, so a changed tool path or argument fails the
    // test.
    EXPECT_EQ(name, "/usr/bin/defaults");
    EXPECT_EQ(args, (std::vector<std::string>{"read", "-g", "AppleLanguages"}));
    process::Output o;
    if (out == nullptr) {
      o.err = Error::Text("exit status 1");
    } else {
      o.combined = out;
    }
    return o;
  };
}

const char* kKoreanMac = "(\n    \"ko-KR\",\n    \"en-US\"\n)\n";

TEST(DetectLang, Table) {
  // The rows fix the order of precedence. An override of "en" beats a Korean Mac, but "EN" and
  // "ko_KR" are ignored as overrides and the next source decides. On macOS a failed tool and empty
  // output both fall back to LANG. On Linux LC_MESSAGES=C hides a Korean LANG, while an empty
  // LC_ALL is passed over.
  struct Case {
    const char* os;
    std::map<std::string, std::string> env;
    const char* macOutput;  // nullptr: the tool fails
    const char* display;    // Windows' display language
    Lang want;
  } cases[] = {
      {"darwin", {{"ZORVENT_UPDATER_LANG", "en"}}, kKoreanMac, "", Lang::En},
      {"darwin", {{"ZORVENT_UPDATER_LANG", "EN"}}, kKoreanMac, "", Lang::Ko},
      {"darwin", {{"LANG", "ko_KR.UTF-8"}}, "(\n    \"en-US\"\n)\n", "", Lang::En},
      {"darwin", {{"LANG", "ko_KR.UTF-8"}}, nullptr, "", Lang::Ko},
      {"darwin", {{"LANG", "ko_KR.UTF-8"}}, "", "", Lang::Ko},
      {"linux", {{"LC_MESSAGES", "C"}, {"LANG", "ko_KR.UTF-8"}}, nullptr, "ko-KR", Lang::En},
      {"linux", {{"LC_ALL", ""}, {"LANG", "ko_KR.UTF-8"}}, nullptr, "", Lang::Ko},
      {"linux", {{"LC_ALL", "KO"}}, nullptr, "", Lang::Ko},
      {"linux", {}, nullptr, "ko-KR", Lang::En},
      {"linux", {{"ZORVENT_UPDATER_LANG", "ko"}}, nullptr, "", Lang::Ko},
      {"linux", {{"ZORVENT_UPDATER_LANG", "ko_KR"}, {"LANG", "en_US"}}, nullptr, "", Lang::En},
      // Windows reads its display language, never the locale variables.
      {"windows", {{"LANG", "ko_KR.UTF-8"}}, nullptr, "en-US", Lang::En},
      {"windows", {{"LANG", "ko_KR.UTF-8"}}, nullptr, "", Lang::En},
      {"windows", {{"LANG", "en_US.UTF-8"}}, kKoreanMac, "ko-KR", Lang::Ko},
      {"windows", {}, nullptr, "ko", Lang::Ko},
      {"windows", {{"ZORVENT_UPDATER_LANG", "en"}}, nullptr, "ko-KR", Lang::En},
      {"windows", {{"ZORVENT_UPDATER_LANG", "ko"}}, nullptr, "en-US", Lang::Ko},
  };
  for (const auto& c : cases) {
    ZV_ROW(cases, c);
    const std::string display = c.display;
    EXPECT_EQ(DetectLang(c.os, envOf(c.env), defaults(c.macOutput), [&] { return display; }),
              c.want)
        << c.os << " " << (c.env.empty() ? "" : c.env.begin()->second);
  }
  // The table sees only the result, so these counters show that Linux consults neither of the
  // other sources.
  int calls = 0, asked = 0;
  (void)DetectLang("linux", envOf({}), defaults(kKoreanMac, &calls), [&] {
    ++asked;
    return std::string("ko-KR");
  });
  EXPECT_EQ(calls, 0) << "only macOS asks the preferences tool";
  EXPECT_EQ(asked, 0) << "only Windows asks for its display language";
}

TEST(FirstAppleLang, Table) {
  EXPECT_EQ(firstAppleLang(kKoreanMac), "ko-KR");
  EXPECT_EQ(firstAppleLang("(\n    \"en-US\"\n)"), "en-US");
  EXPECT_EQ(firstAppleLang("(\n    en,\n    ko\n)"), "en");
  EXPECT_EQ(firstAppleLang(""), "");
  // The parser doesn't check the list's syntax: with no entry after the bracket, what follows it
  // is returned as it is.
  EXPECT_EQ(firstAppleLang("()"), ")");
  EXPECT_EQ(firstAppleLang("  \"ja\"  "), "ja");
  EXPECT_EQ(langOf("ko-KR"), Lang::Ko);
  // Letter case and the separator don't matter here, as "Ko_kr" gives the same as "ko-KR".
  EXPECT_EQ(langOf("Ko_kr"), Lang::Ko);
  EXPECT_EQ(langOf("C"), Lang::En);
  EXPECT_EQ(langOf("k"), Lang::En);
}

}  // namespace
}  // namespace zorvent::ui
