#include "report/number_picture.hpp"

#include <gtest/gtest.h>

namespace tessaly::report {
namespace {

struct Row {
  const char* name;
  double value;
  const char* picture;
  char point, separator;
  const char* expected;
};

TEST(FormatNumberPicture, Table) {
  const Row rows[] = {
      {"grouping and fixed decimals", 1234.5, "###,##0.00", '.', ',', "1,234.50"},
      {"no padding for optional digits", 0.5, "###,##0.00", '.', ',', "0.50"},
      {"negative without its section", -1234.5, "###,##0.00", '.', ',', "-1,234.50"},
      {"european separators", 1234567.891, "#,##0.00", ',', '.', "1.234.567,89"},
      {"rounds half away from zero", 2.345, "0.00", '.', ',', "2.35"},
      {"rounds negatives away from zero", -2.345, "0.00", '.', ',', "-2.35"},
      {"rounding carries into a new digit", 999.996, "#,##0.00", '.', ',', "1,000.00"},
      {"optional decimals drop", 1.5, "0.##", '.', ',', "1.5"},
      {"no decimals shows no point", 3.0, "0.##", '.', ',', "3"},
      {"leading zeros", 42, "00000", '.', ',', "00042"},
      {"more digits than positions", 123456, "00", '.', ',', "123456"},
      {"negative section", -5, "0.0;(0.0)", '.', ',', "(5.0)"},
      {"zero section", 0, "0.0;(0.0);\"nil\"", '.', ',', "nil"},
      {"rounded to zero uses the zero section", 0.004, "0.00;-0.00;zero", '.', ',', "zero"},
      {"empty negative section uses the positive one", -7, "0;;z", '.', ',', "-7"},
      {"literals and quotes", 12.3, "\"$\" #0.00 'USD'", '.', ',', "$ 12.30 USD"},
      {"literal among digits", 1234567, "000-0000", '.', ',', "123-4567"},
      {"exponent", 1234.5, "0.00E+00", '.', ',', "1.23E+03"},
      {"small exponent", 0.00012, "0.0E-00", '.', ',', "1.2E-04"},
      {"all optional digits of zero", 0, "#,###", '.', ',', ""},
      {"empty picture", 2.5, "", ',', '.', "2,5"},
  };
  for (const Row& r : rows)
    EXPECT_EQ(FormatNumberPicture(r.value, r.picture, r.point, r.separator), r.expected) << r.name;
}

}  // namespace
}  // namespace tessaly::report
