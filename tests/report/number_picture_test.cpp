/*
 * Tests FormatNumberPicture, which renders a double through a picture of "0" (shown digit), "#"
 * (optional digit), "," grouping, "." point, quoted or plain literals, an exponent, and up to
 * three ";" sections for positive, negative and zero values. The point character and the group
 * separator are passed apart from the picture, so one picture serves any locale. The zero section
 * is chosen after rounding, and COBOL sign positions ("-", "+", CR, DB, floating signs) print the
 * value's sign with a fixed width.
 */
#include "report/number_picture.hpp"

#include <gtest/gtest.h>

namespace tessaly::report {
namespace {

// point is the one decimal-mark character. separator is a string, so a multi-byte group mark such
// as a UTF-8 no-break space fits.
struct Row {
  const char* name;
  double value;
  const char* picture;
  char point;
  const char* separator;
  const char* expected;
};

// Rounding is half away from zero and happens before grouping and section choice: 999.996 rounds
// to 1000.00 and gains a group, and 0.004 rounds to 0.00 and so takes the zero section. A picture
// with only "#" positions prints nothing for zero. An empty picture prints the plain value with
// the given point.
TEST(FormatNumberPicture, Table) {
  const Row rows[] = {
      {"a no-break space groups", 1234567.5, "#,##0.00", ',', "\xC2\xA0", "1\xC2\xA0" "234\xC2\xA0" "567,50"},
      {"grouping and fixed decimals", 1234.5, "###,##0.00", '.', ",", "1,234.50"},
      {"no padding for optional digits", 0.5, "###,##0.00", '.', ",", "0.50"},
      {"negative without its section", -1234.5, "###,##0.00", '.', ",", "-1,234.50"},
      {"european separators", 1234567.891, "#,##0.00", ',', ".", "1.234.567,89"},
      {"rounds half away from zero", 2.345, "0.00", '.', ",", "2.35"},
      {"rounds negatives away from zero", -2.345, "0.00", '.', ",", "-2.35"},
      {"rounding carries into a new digit", 999.996, "#,##0.00", '.', ",", "1,000.00"},
      {"optional decimals drop", 1.5, "0.##", '.', ",", "1.5"},
      {"no decimals shows no point", 3.0, "0.##", '.', ",", "3"},
      {"leading zeros", 42, "00000", '.', ",", "00042"},
      {"more digits than positions", 123456, "00", '.', ",", "123456"},
      {"negative section", -5, "0.0;(0.0)", '.', ",", "(5.0)"},
      {"zero section", 0, "0.0;(0.0);\"nil\"", '.', ",", "nil"},
      {"rounded to zero uses the zero section", 0.004, "0.00;-0.00;zero", '.', ",", "zero"},
      {"empty negative section uses the positive one", -7, "0;;z", '.', ",", "-7"},
      {"literals and quotes", 12.3, "\"$\" #0.00 'USD'", '.', ",", "$ 12.30 USD"},
      {"literal among digits", 1234567, "000-0000", '.', ",", "123-4567"},
      {"exponent", 1234.5, "0.00E+00", '.', ",", "1.23E+03"},
      {"small exponent", 0.00012, "0.0E-00", '.', ",", "1.2E-04"},
      {"all optional digits of zero", 0, "#,###", '.', ",", ""},
      {"empty picture", 2.5, "", ',', ".", "2,5"},
  };
  for (const Row& r : rows)
    EXPECT_EQ(FormatNumberPicture(r.value, r.picture, r.point, r.separator), r.expected) << r.name;
}

// The sign positions of a COBOL edit picture (after the "9" -> "0", "Z" -> "#" rewrite):
// a sign position shows the value's sign itself, so the picture's own "-" or "+" is never
// copied as text and no extra minus goes in front; "-", CR and DB print blanks of their
// width for positive values and zero, so positive and negative rows line up in a column.
TEST(FormatNumberPicture, SignPositions) {
  // A floating run of "-" or "+" collapses to one sign just before the first digit, and unused
  // positions and separators drop. A minus between digits is a literal, so "000-0000" still gets a
  // leading minus for -1234567. A value that rounds to zero prints as positive, so -0.001 shows a
  // blank, not "-".
  const Row rows[] = {
      {"trailing minus, positive", 30, "#,###,##0.00-", '.', ",", "30.00 "},
      {"trailing minus, negative", -30, "#,###,##0.00-", '.', ",", "30.00-"},
      {"trailing minus, zero", 0, "#,###,##0.00-", '.', ",", "0.00 "},
      {"trailing minus, rounded to zero", -0.001, "#,##0.00-", '.', ",", "0.00 "},
      {"leading minus, positive", 30, "-#,###,##0.00", '.', ",", " 30.00"},
      {"leading minus, negative", -1234.5, "-#,###,##0.00", '.', ",", "-1,234.50"},
      {"leading minus, zero", 0, "-#,###,##0.00", '.', ",", " 0.00"},
      {"trailing plus, positive", 30, "#,##0.00+", '.', ",", "30.00+"},
      {"trailing plus, negative", -30, "#,##0.00+", '.', ",", "30.00-"},
      {"trailing plus, zero", 0, "#,##0.00+", '.', ",", "0.00+"},
      {"leading plus, positive", 30, "+#,##0.00", '.', ",", "+30.00"},
      {"leading plus, negative", -30, "+#,##0.00", '.', ",", "-30.00"},
      {"leading plus, zero", 0, "+#,##0.00", '.', ",", "+0.00"},
      {"CR, positive", 30, "#,##0.00CR", '.', ",", "30.00  "},
      {"CR, negative", -1234.5, "#,##0.00CR", '.', ",", "1,234.50CR"},
      {"CR, zero", 0, "#,##0.00CR", '.', ",", "0.00  "},
      {"DB, positive", 30, "#,##0.00DB", '.', ",", "30.00  "},
      {"DB, negative", -30, "#,##0.00DB", '.', ",", "30.00DB"},
      {"DB, zero", 0, "#,##0.00DB", '.', ",", "0.00  "},
      {"floating minus, positive", 30, "---,--0.00", '.', ",", " 30.00"},
      {"floating minus, negative", -1234.5, "---,--0.00", '.', ",", "-1,234.50"},
      {"floating minus, zero", 0, "---,--0.00", '.', ",", " 0.00"},
      {"floating plus, positive", 1234.5, "+++,++0.00", '.', ",", "+1,234.50"},
      {"floating plus, negative", -30, "+++,++0.00", '.', ",", "-30.00"},
      {"floating plus, zero", 0, "+++,++0.00", '.', ",", "+0.00"},
      {"floating minus with european separators", -1234.5, "---,--0.00", ',', ".", "-1.234,50"},
      {"the negative section shows its own sign", -5, "0.00+;0.00-", '.', ",", "5.00-"},
      {"a negative section without a sign position gets none", -5, "0.00+;(0.00)", '.', ",", "(5.00)"},
      {"the zero section shows a positive sign", 0, "0.00-;0.00-;0.0-", '.', ",", "0.0 "},
      {"a minus inside the digits is text", -1234567, "000-0000", '.', ",", "-123-4567"},
      {"a quoted minus is text", 5, "0.00'-'", '.', ",", "5.00-"},
      {"the exponent's sign is no sign position", -1234.5, "0.00E-", '.', ",", "-1.23E3"},
  };
  // Each row's name is streamed into the failure message, so a failing row is named.
  for (const Row& r : rows)
    EXPECT_EQ(FormatNumberPicture(r.value, r.picture, r.point, r.separator), r.expected) << r.name;
}

}  // namespace
}  // namespace tessaly::report
