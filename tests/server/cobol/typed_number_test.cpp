/*
 * Checks ReadTypedNumber, which reads a number typed by a visitor under the configured decimal
 * separator. It reports the reading (Number, Ambiguous, Empty or NotANumber), the sign, and the
 * integer and decimal digits with marks and blanks removed. The configured mark is always decimal,
 * and the other mark is decimal where it cannot be grouping. Groups of three set off by both
 * marks, or by blanks, are thousands. A single other mark followed by exactly three digits could
 * mean either, and is reported as Ambiguous.
 */
#include "server/cobol/typed_number.hpp"

#include <gtest/gtest.h>

namespace tessaly::cobol {
namespace {

using enum NumberReading;

TEST(TypedNumber, ReadsWhatTheVisitorMeant) {
  struct Row {
    const char* name;
    const char* value;
    char separator;
    NumberReading reading;
    bool negative;
    const char* int_digits;
    const char* dec_digits;
  };
  // For example, "1,234" under '.' has a comma that is not the configured mark, followed by three
  // digits. It could be thousands (1234) or a decimal comma, so it reads as Ambiguous with digits
  // "1234" and no decimals. Under ',' the same text uses the configured mark and reads as 1 and
  // 234. "1234,567" is decimal because four digits cannot form a first thousands group, which is
  // also why "1234,567,890" is NotANumber. Blank grouping allows no second mark before the last,
  // and tabs, exponents, currency signs and inner signs all fail.
  const Row rows[] = {
      // The configured separator.
      {"plain point", "1234.56", '.', Number, false, "1234", "56"},
      {"plain comma", "1234,56", ',', Number, false, "1234", "56"},
      {"whole number", "42", '.', Number, false, "42", ""},
      {"point then nothing", "12.", '.', Number, false, "12", ""},
      {"nothing then point", ".5", '.', Number, false, "", "5"},
      {"one configured mark before three digits", "1.234", '.', Number, false, "1", "234"},
      {"one configured comma before three digits", "1,234", ',', Number, false, "1", "234"},
      // The other decimal mark where it can mean nothing else.
      {"comma under point", "1234,56", '.', Number, false, "1234", "56"},
      {"point under comma", "1234.56", ',', Number, false, "1234", "56"},
      {"comma and one decimal", "12,5", '.', Number, false, "12", "5"},
      {"comma and four decimals", "1,2345", '.', Number, false, "1", "2345"},
      {"four digits before the comma", "1234,567", '.', Number, false, "1234", "567"},
      {"leading zero before the comma", "0,125", '.', Number, false, "0", "125"},
      {"comma first", ",75", '.', Number, false, "", "75"},
      // Grouping with both marks, whatever the setting.
      {"English grouping under point", "1,234.56", '.', Number, false, "1234", "56"},
      {"English grouping under comma", "1,234.56", ',', Number, false, "1234", "56"},
      {"German grouping under point", "1.234,56", '.', Number, false, "1234", "56"},
      {"German grouping under comma", "1.234.567,5", ',', Number, false, "1234567", "5"},
      {"repeated comma groups", "1,234,567", '.', Number, false, "1234567", ""},
      {"repeated point groups", "12.345.678", '.', Number, false, "12345678", ""},
      {"blank groups", "1 234 567,25", '.', Number, false, "1234567", "25"},
      {"blank groups and point", "12 345.5", ',', Number, false, "12345", "5"},
      // Signs.
      {"leading minus", "-123.45", '.', Number, true, "123", "45"},
      {"trailing minus", "123,45-", ',', Number, true, "123", "45"},
      {"leading plus", "+7", '.', Number, false, "7", ""},
      {"blanks around and after the sign", "  - 1.5  ", '.', Number, true, "1", "5"},
      {"minus with the other mark", "-1234,5", '.', Number, true, "1234", "5"},
      // Either reading possible: the setting's thousands separator, reported.
      {"comma and three digits under point", "1,234", '.', Ambiguous, false, "1234", ""},
      {"point and three digits under comma", "-12.345", ',', Ambiguous, true, "12345", ""},
      {"three digit group under point", "999,000", '.', Ambiguous, false, "999000", ""},
      // Blank: zero, nothing to say.
      {"empty", "", '.', Empty, false, "", ""},
      {"blanks", "   ", ',', Empty, false, "", ""},
      // Not numbers.
      {"letters", "abc", '.', NotANumber, false, "", ""},
      {"digits and letters", "12abc", '.', NotANumber, false, "", ""},
      {"exponent", "1e5", '.', NotANumber, false, "", ""},
      {"two signs", "-5-", '.', NotANumber, false, "", ""},
      {"sign inside", "1-2", '.', NotANumber, false, "", ""},
      {"sign alone", "-", '.', NotANumber, false, "", ""},
      {"point alone", ".", '.', NotANumber, false, "", ""},
      {"two decimal points", "1.2.3", '.', NotANumber, false, "", ""},
      {"bad group size", "1,23,456", '.', NotANumber, false, "", ""},
      {"group after the decimal mark", "1.234,567,8", ',', NotANumber, false, "", ""},
      {"two last marks", "1,234.5.6", '.', NotANumber, false, "", ""},
      {"first group too long", "1234,567,890", '.', NotANumber, false, "", ""},
      {"blank groups of two", "12 34", '.', NotANumber, false, "", ""},
      {"blanks and both marks", "1 234.567,5", '.', NotANumber, false, "", ""},
      {"tab inside", "12\t345", '.', NotANumber, false, "", ""},
      {"currency sign", "$12", '.', NotANumber, false, "", ""},
  };
  for (const Row& r : rows) {
    // Every field is asserted even for Empty and NotANumber, so those readings must leave negative
    // false and both digit strings empty; "-5-" therefore reports no sign.
    const TypedNumber n = ReadTypedNumber(r.value, r.separator);
    EXPECT_EQ(n.reading, r.reading) << r.name;
    EXPECT_EQ(n.negative, r.negative) << r.name;
    EXPECT_EQ(n.int_digits, r.int_digits) << r.name;
    EXPECT_EQ(n.dec_digits, r.dec_digits) << r.name;
  }
}

}  // namespace
}  // namespace tessaly::cobol
