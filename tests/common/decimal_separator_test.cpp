/*
 * Tests DecimalSeparatorOf and DecimalSeparator, which give the decimal separator of a locale. A
 * named locale is looked up directly, an unknown or malformed name gives '.', and an empty name
 * takes the locale from the environment. The lookup must leave the process's own locale unchanged.
 * Child processes check that a setlocale call in the program does not change the answer.
 */
#include "common/decimal_separator.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/numeric_locale.hpp"

namespace tessaly {
namespace {

TEST(DecimalSeparator, OfANamedLocale) {
  struct Named {
    const char* locale;
    char separator;
  };
  // An unknown name and a path-like name both give '.', the same as C.
  for (const Named& n : {Named{"C", '.'}, Named{"POSIX", '.'}, Named{"de_DE.UTF-8", ','}, Named{"fr_FR.UTF-8", ','},
                         Named{"en_US.UTF-8", '.'}, Named{"xx_NOWHERE.UTF-8", '.'}, Named{"../../etc/passwd", '.'}})
    EXPECT_EQ(DecimalSeparatorOf(n.locale), n.separator) << n.locale;
}

TEST(DecimalSeparator, TheEnvironmentNamesTheLocale) {
  // LC_ALL, then LC_NUMERIC, then LANG; an empty variable counts as unset.
  struct Env {
    const char* lc_all;
    const char* lc_numeric;
    const char* lang;
    char separator;
  };
  // With all three set, LC_ALL wins (en_US gives '.' despite de_DE below it), and LC_NUMERIC beats
  // LANG. Empty LC_ALL and LC_NUMERIC are skipped, so LANG's de_DE gives ','.
  const Env rows[] = {
      {nullptr, nullptr, nullptr, '.'},
      {nullptr, nullptr, "de_DE.UTF-8", ','},
      {nullptr, "de_DE.UTF-8", "en_US.UTF-8", ','},
      {"en_US.UTF-8", "de_DE.UTF-8", "de_DE.UTF-8", '.'},
      {"de_DE.UTF-8", "C", "C", ','},
      {"", "", "de_DE.UTF-8", ','},
      {nullptr, nullptr, "xx_NOWHERE.UTF-8", '.'},
  };
  auto set = [](const char* name, const char* value) {
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  };
  const char* names[] = {"LC_ALL", "LC_NUMERIC", "LANG"};
  // Each variable is saved along with whether it was set at all, and all three are restored after
  // the rows so later tests see the original environment.
  std::vector<std::optional<std::string>> saved;
  for (const char* name : names) {
    const char* v = std::getenv(name);
    saved.push_back(v ? std::optional<std::string>(v) : std::nullopt);
  }
  for (const Env& e : rows) {
    set("LC_ALL", e.lc_all);
    set("LC_NUMERIC", e.lc_numeric);
    set("LANG", e.lang);
    EXPECT_EQ(DecimalSeparatorOf(""), e.separator) << (e.lc_all ? e.lc_all : "-") << " "
                                                     << (e.lc_numeric ? e.lc_numeric : "-") << " "
                                                     << (e.lang ? e.lang : "-");
  }
  for (std::size_t i = 0; i < 3; ++i) set(names[i], saved[i] ? saved[i]->c_str() : nullptr);
  // The process's own locale was never changed.
  EXPECT_EQ(std::localeconv()->decimal_point, std::string("."));
}

TEST(DecimalSeparator, TheProcessLocaleChangesNothing) {
  test::RunEachLocaleCaseAlone();
  // EXPECT_EXIT runs each block in a child process, so its setlocale and environment changes
  // cannot reach this process or other tests. The child reports on stderr, which the quoted regex
  // must match.
  for (const auto& c : test::kNumericLocaleCases) {
    // Asked before and after the program's setlocale, the answer is the environment's.
    EXPECT_EXIT(
        {
          ::unsetenv("LC_ALL");
          ::unsetenv("LC_NUMERIC");
          ::setenv("LANG", c.lang, 1);
          const char before = DecimalSeparator();
          test::EnterNumericLocale(c);
          std::fprintf(stderr, "separators=%c%c\n", before, DecimalSeparator());
          std::exit(0);
        },
        testing::ExitedWithCode(0), test::RegexQuote(std::string("separators=") + c.separator + c.separator + "\n"))
        << c.name;
    EXPECT_EXIT(
        {
          test::EnterNumericLocale(c);
          std::fprintf(stderr, "separator=%c\n", DecimalSeparator());
          std::exit(0);
        },
        testing::ExitedWithCode(0), test::RegexQuote(std::string("separator=") + c.separator + "\n"))
        << c.name;
  }
}

}  // namespace
}  // namespace tessaly
