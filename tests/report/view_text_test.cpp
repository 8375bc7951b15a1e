/*
 * Tests the text helpers the report code relies on: variables with case-insensitive names and
 * one-pass substitution, date and time pictures with names from language files, OEM letter
 * conversion, reading numbers out of cells, and the fixed text that running totals are stored as.
 * TViewVariables::Add ties the last two together. It reads the cell with the given point and
 * separator, adds the result to the stored value and writes it back with TotalText. The expected
 * totals below therefore round to ten significant digits after every row, not once at the end.
 */
#include "report/view_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/files.hpp"
#include "support/temp_dir.hpp"

namespace tessaly::report {
namespace {

// Names are trimmed and stored upper-case, so " client " and "CLIENT" are one variable. Setting it
// a second time replaces the value and keeps the first position, which leaves two variables. Find
// gives the index or -1, and Get gives an empty string for a missing name.
TEST(ViewText, VariablesAreCaseInsensitiveAndKeepTheirOrder) {
  TViewVariables v;
  v.Set(" client ", "Smith   ");
  v.Set("A", "1");
  v.Set("CLIENT", "Jones");
  EXPECT_EQ(v.Count(), 2);
  EXPECT_EQ(v.NameAt(0), "CLIENT");
  EXPECT_EQ(v.Get("Client"), "Jones");
  EXPECT_EQ(v.Get("missing"), "");
  EXPECT_EQ(v.Find("a"), 1);
  EXPECT_EQ(v.Find("b"), -1);
}

// Only the first occurrence of each name is replaced, and a replaced value is not scanned again.
TEST(ViewText, SubstitutesEachVariableOnce) {
  TViewVariables v;
  v.Set("A", "x");
  v.Set("B", "%A%");
  EXPECT_EQ(v.Substitute("%A% and %A%"), "x and %A%");
  EXPECT_EQ(v.Substitute("%a%-%B%"), "x-%A%");  // B's value brings a reference A no longer replaces
  // A percent sign with no closing partner is left as it is.
  EXPECT_EQ(v.Substitute("100% sure"), "100% sure");
}

TEST(ViewText, FormatsDatesWithLiteralSeparators) {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 2;
  // tm_mon counts from zero, so 2 prints as 03 and as March, and tm_wday 6 is Saturday.
  t.tm_mday = 7;
  t.tm_wday = 6;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 3;
  struct Case {
    const char* picture;
    const char* out;
  };
  // Letters outside the picture codes are copied. In "Date", D and a stay, t is the short time
  // 09:05 and e stays, which gives "Da09:05e".
  for (const Case& c : std::vector<Case>{{"dd/mm/yyyy", "07/03/2026"},
                                         {"d-m-yy", "7-3-26"},
                                         {"hh:nn:ss", "09:05:03"},
                                         {"ddd dddd", "Sat Saturday"},
                                         {"mmm mmmm", "Mar March"},
                                         {"DATE: dd.mm", "DATE: 07.03"}, {"Date", "Da09:05e"},
                                         {"ddddd", "07/03/2026"},
                                         {"t", "09:05"}}) {
    EXPECT_EQ(FormatDateTime(c.picture, t), c.out) << c.picture;
  }
}

// Month and weekday names come from the language files the Language setting names,
// in the reports' code page (Windows-1252).
TEST(ViewText, DatesSpeakTheLanguageOfTheLanguageFile) {
  // The shipped language files are found through the source directory the build defines.
  const std::filesystem::path shipped = std::filesystem::path(TESSALY_SOURCE_DIR) / "src/apps/home/lang";
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 0;
  t.tm_mday = 7;
  t.tm_wday = 3;
  t.tm_hour = 9;
  t.tm_min = 5;
  struct Case {
    const char* language;
    const char* picture;
    const char* out;
  };
  const Case cases[] = {
      {"english.lng", "dddd, d mmmm yyyy", "Wednesday, 7 January 2026"},
      {"english.lng", "ddd mmm", "Wed Jan"},
      {"english.lng", "dddddd", "Wednesday, 7 January 2026"},
      {"spanish.lng", "dddd, d mmmm yyyy", "mi\xC3\xA9rcoles, 7 enero 2026"},
      {"spanish.lng", "ddd mmm", "mi\xC3\xA9 ene"},
      {"spanish.lng", "dddddd", "mi\xC3\xA9rcoles, 7 enero 2026"},
      {"spanish.lng", "dd/mm/yyyy hh:nn", "07/01/2026 09:05"},
  };
  // The English file gives the same names as the built-in ones, and "dddddd" expands to the long
  // date in that language.
  for (const Case& c : cases)
    EXPECT_EQ(FormatDateTime(c.picture, t, DateNamesOf(shipped / c.language)), c.out) << c.language << " " << c.picture;

  // A file saved as UTF-8 gives the same names; one that lacks a name, or a file
  // that is not there, leaves the English one.
  test::TempDir dir;
  // A name given only as spaces counts as missing, so January stays English while Wednesday is
  // replaced.
  WriteFileAtomic(dir / "utf8.lng", "[Messages]\r\nWednesday=mi\xC3\xA9rcoles\r\nJanuary=  \r\n");
  EXPECT_EQ(FormatDateTime("dddd mmmm", t, DateNamesOf(dir / "utf8.lng")), "mi\xC3\xA9rcoles January");
  EXPECT_EQ(FormatDateTime("dddd mmmm", t, DateNamesOf(dir / "missing.lng")), "Wednesday January");
}

TEST(ViewText, ConvertsOemLetters) {
  // Without the flag, only the basic letter table is applied. With it, more bytes are mapped and
  // plain ASCII passes through unchanged.
  EXPECT_EQ(OemConvert("\xA4\xA5\x82\x81 \xF8", false), "\xF1\xD1\xE9\xFC \xB0");
  EXPECT_EQ(OemConvert("\xAB\xFD", false), "\xAB\xFD");   // extended pairs only on request
  EXPECT_EQ(OemConvert("\xAB\xFD\xA7", true), "\xBD\xB2\xBA");
  EXPECT_EQ(OemConvert("plain", true), "plain");
}

TEST(ViewText, ReadsCellNumbersForTotals) {
  struct Case {
    const char* text;
    char point;
    const char* sep;
    double value;
  };
  const std::string nines(400, '9');  // beyond the largest double
  // Each case gives the text, the decimal point and the thousands separator. A trailing minus
  // negates ("12-" is -12), separators are skipped, and any other stray character, a second point,
  // an empty number or an overflow yields 0. A mantissa with an E exponent is read as well.
  for (const Case& c : std::vector<Case>{{"1,200.25", '.', ",", 1200.25},
                                         {" 12 ", '.', ",", 12},
                                         {"-12", '.', ",", -12},
                                         {"12-", '.', ",", -12},
                                         {"2,5", ',', ".", 2.5},
                                         {"1.234,5", ',', ".", 1234.5},
                                         {"12a", '.', ",", 0},
                                         {"1.2.3", '.', ",", 0},
                                         {"", '.', ",", 0},
                                         {".", '.', ",", 0},
                                         {"5.", '.', ",", 5},
                                         {".5", '.', ",", 0.5},
                                         {"..", '.', ",", 0},
                                         {"0000000000000000000000000000000000000000000000000000000000000000000001.5", '.', ",", 1.5},
                                         {nines.c_str(), '.', ",", 0},
                                         // stored totals beyond ten integer digits
                                         {"1.234567890E+10", '.', ",", 1.23456789e10},
                                         {"-1,234567890E+10", ',', ".", -1.23456789e10},
                                         {"2.5E-3", '.', ",", 0.0025},
                                         {"E5", '.', ",", 0},
                                         {"1E5E5", '.', ",", 0},
                                         {"1.5E", '.', ",", 0}}) {
    EXPECT_DOUBLE_EQ(CellNumber(c.text, c.point, c.sep), c.value) << c.text;
  }
}

TEST(ViewText, StoresTotalsInFixedNotation) {
  // Every fixed result has 18 digits after the point, of which only 10 minus the integer digits
  // are significant. For 1500 that is four integer digits and six decimals, then twelve zeros.
  EXPECT_EQ(TotalText(1500, '.'), "1500.000000000000000000");
  // The stray 4 in the seventeenth digit of 0.1 + 0.2 goes away when rounding to ten digits.
  EXPECT_EQ(TotalText(0.1 + 0.2, '.'), "0.300000000000000000");
  EXPECT_EQ(TotalText(-2.5, ','), "-2,500000000000000000");
  // At ten or more integer digits the text turns scientific with nine decimals, so the final 1 of
  // the eleven digits is lost.
  EXPECT_EQ(TotalText(12345678901.0, '.'), "1.234567890E+10");

  TViewVariables v;
  v.Add("SUM", "1,200.25", '.', ",");
  v.Add("sum", "10.50", '.', ",");
  v.Add("SUM", "junk", '.', ",");
  // Names match regardless of case and "junk" reads as 0, so the total is 1200.25 + 10.50 =
  // 1210.75.
  EXPECT_DOUBLE_EQ(CellNumber(v.Get("SUM"), '.', ","), 1210.75);
  // A separator of two bytes (a no-break space in UTF-8) is skipped whole.
  EXPECT_DOUBLE_EQ(CellNumber("1\xC2\xA0" "234\xC2\xA0" "567,5", ',', "\xC2\xA0"), 1234567.5);
}

// A stored total reads the same whatever locale the process set (the window program's
// Qt sets the environment's).
TEST(ViewText, TotalsIgnoreTheProcessLocale) {
  const std::string before = std::setlocale(LC_NUMERIC, nullptr);
  // Under de_DE the C library itself would print a comma, so this locale shows whether TotalText
  // depends on it.
  ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr) << "locale de_DE.UTF-8 is not installed";
  struct Row {
    double value;
    const char* text;
  };
  // The largest double rounded to ten digits is about 1.797693135e308, which overflows when read
  // back, so the text is the infinity spelling.
  for (const Row& r : {Row{12345678901.0, "1.234567890E+10"}, Row{-1e300, "-1.000000000E+300"},
                       Row{std::numeric_limits<double>::max(), "INF"}, Row{-std::numeric_limits<double>::max(), "-INF"},
                       Row{2.5, "2.500000000000000000"}})
    EXPECT_EQ(TotalText(r.value, '.'), r.text) << r.value;
  // Read back under a comma point, the eleven-digit value comes out as 12345678900.
  EXPECT_DOUBLE_EQ(CellNumber(TotalText(12345678901.0, ','), ',', "."), 12345678900.0);
  std::setlocale(LC_NUMERIC, before.c_str());
}

// Totals are stored and read back on every row: the text must be the value rounded to
// ten significant digits, as the C library prints it, at every magnitude and sign, and
// the running sum over thousands of rows must come out as a plain sum would.
TEST(ViewText, TotalTextIsTheValuePrintedToTenDigits) {
  // This builds the expected text independently. It prints to ten significant digits, reads that
  // back and then formats either in scientific form or in fixed form with 18 fractional digits.
  auto reference = [](double value) {
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.9e", value);
    const double rounded = std::strtod(buf, nullptr);
    // Rounding comes before this test, so 9999999999.5 becomes 1.000000000e10 and lands on the
    // scientific side.
    if (std::fabs(rounded) >= 1e10) {
      std::snprintf(buf, sizeof buf, "%.9E", rounded);
      return std::string(buf);
    }
    // Values below one still count one integer digit, so 0.5 gets nine decimals.
    const int int_digits =
        rounded == 0 ? 1 : std::max(1, static_cast<int>(std::floor(std::log10(std::fabs(rounded)))) + 1);
    const int decimals = std::clamp(10 - int_digits, 0, 18);
    std::snprintf(buf, sizeof buf, "%.*f", decimals, rounded);
    std::string s = buf;
    // With zero decimals, %.*f prints no point, so one is added before the zeros. 1234567890
    // becomes "1234567890." followed by 18 zeros.
    if (decimals == 0) s += '.';
    s.append(static_cast<std::size_t>(18 - decimals), '0');
    return s;
  };
  // The fixed seed makes the 100000 random values the same on every run.
  std::mt19937_64 rng(14);
  std::uniform_real_distribution<double> mantissa(-10, 10);
  std::uniform_int_distribution<int> exponent(-30, 30);
  std::vector<double> values = {0.0, -0.0, 0.5, 1, 10, -100, 1e9, 1234567890, 123456789.5, 9999999999.4, 9999999999.5, 1e10, -1e10, 0.30000000000000004,
                                std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::denorm_min()};
  for (int i = 0; i < 100000; ++i) values.push_back(mantissa(rng) * std::pow(10.0, exponent(rng)));
  for (double v : values) ASSERT_EQ(TotalText(v, '.'), reference(v)) << v;

  TViewVariables vars;
  double sum = 0;
  for (int row = 1; row <= 5000; ++row) {
    const std::string cell = std::to_string(row * 7) + ".01";
    vars.Add("AMOUNT", cell, '.', ",");
    // The expected sum repeats the stored behaviour: add the cell, round to ten digits, then go on
    // from the rounded value.
    sum = std::strtod(reference(sum + std::strtod(cell.c_str(), nullptr)).c_str(), nullptr);
  }
  EXPECT_EQ(vars.Get("amount"), reference(sum));

  // Past ten integer digits the stored total turns scientific; the sum goes on from it.
  TViewVariables big;
  // After two rows the total is 1.2e10 and already scientific. The third row adds to that text,
  // giving 1.8e10.
  for (int row = 0; row < 3; ++row) big.Add("BIG", "6000000000.00", '.', ",");
  EXPECT_EQ(big.Get("big"), "1.800000000E+10");
}

}  // namespace
}  // namespace tessaly::report
