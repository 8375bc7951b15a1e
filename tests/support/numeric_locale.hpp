#pragma once
// The numeric locale of a process, for tests of the decimal separator: the cases run
// in a fresh process each (a death test run "threadsafe": the test binary started
// again), because the separator is worked out once per process.

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <string_view>

namespace tessaly::test {

struct NumericLocaleCase {
  const char* name;
  /** LANG of the process (LC_ALL and LC_NUMERIC unset). */
  const char* lang;
  /** The argument of a setlocale(LC_ALL, ...) the program makes; none when null. */
  const char* set_locale;
  /** The separator every number of the program must take. */
  char separator;
};

/** What the environment names decides; a program's own setlocale never does (Qt's
 *  application object calls setlocale(LC_ALL, "") when constructed). */
inline constexpr NumericLocaleCase kNumericLocaleCases[] = {
    {"environment C, program switched to German", "C", "de_DE.UTF-8", '.'},
    {"environment en_US, program switched to German", "en_US.UTF-8", "de_DE.UTF-8", '.'},
    {"environment German, no setlocale", "de_DE.UTF-8", nullptr, ','},
    {"environment German, program switched to C", "de_DE.UTF-8", "C", ','},
    {"environment German, setlocale from the environment", "de_DE.UTF-8", "", ','},
    {"environment names a locale not installed", "xx_NOWHERE.UTF-8", "de_DE.UTF-8", '.'},
};

/** Puts the calling (child) process under c's environment and locale. */
inline void EnterNumericLocale(const NumericLocaleCase& c) {
  ::unsetenv("LC_ALL");
  ::unsetenv("LC_NUMERIC");
  ::setenv("LANG", c.lang, 1);
  if (c.set_locale != nullptr && std::setlocale(LC_ALL, c.set_locale) == nullptr) {
    std::fprintf(stderr, "locale %s is not installed\n", c.set_locale);
    std::_Exit(3);
  }
}

/** text as a POSIX extended regular expression that matches only itself. */
inline std::string RegexQuote(std::string_view text) {
  std::string out;
  for (char ch : text) {
    if (std::string_view(".[]{}()\\*+?|^$").find(ch) != std::string_view::npos) out += '\\';
    out += ch;
  }
  return out;
}

/** Run as a death test: every case in a process of its own. */
inline void RunEachLocaleCaseAlone() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }

}  // namespace tessaly::test
