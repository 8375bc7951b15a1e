/*
 * Tests the number formatting used in page streams: fixed decimals with rounding, colour
 * components scaled to 0..1, and twips converted to points.
 */
#include "report/pdf_number.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace tessaly::report {
namespace {

TEST(AppendFixed2, Table) {
  struct Row {
    double value;
    const char* text;
  } rows[] = {
      {0, "0.00"},       {12.5, "12.50"},     {-0.25, "-0.25"}, {-0.001, "0.00"},
      {0.005, "0.01"},   {612, "612.00"},     {1e6, "1000000.00"},
      {std::numeric_limits<double>::quiet_NaN(), "0.00"},
  };
  // Values that round to zero print with no sign (−0.001 gives 0.00), 0.005 rounds up to 0.01, and
  // NaN prints as 0.00.
  for (const Row& r : rows) EXPECT_EQ(Fixed2(r.value), r.text) << r.value;
}

TEST(AppendFixed, DecimalsAreClamped) {
  std::string s;
  AppendFixed(s, 0.70710678, 4);
  s += ' ';
  AppendFixed(s, 2.5, -3);
  s += ' ';
  AppendFixed(s, 1.0, 20);
  // Places below zero clamp to 0, so 2.5 rounds to 3; places above nine clamp to 9, giving nine
  // zeros after the 1.
  EXPECT_EQ(s, "0.7071 3 1.000000000");
}

// The digits must be those of the value rounded to the places and printed in full,
// across magnitudes, signs, halves and the places a page stream uses.
TEST(AppendFixed, MatchesTheRoundedValuePrintedInFull) {
  // A fixed seed keeps the 100000 random values the same on every run.
  std::mt19937_64 rng(14);
  std::uniform_real_distribution<double> mantissa(-10, 10);
  std::uniform_int_distribution<int> exponent(-12, 18);
  // The reference rounds half away from zero with std::round, turns negative zero into zero, and
  // prints in fixed form with std::to_chars.
  auto reference = [](double v, int decimals) {
    const double scale = std::pow(10.0, decimals);
    double rounded = std::round(v * scale) / scale;
    if (rounded == 0) rounded = 0;
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, rounded, std::chars_format::fixed, decimals);
    return std::string(buf, res.ptr);
  };
  // Hand-picked values cover halves that binary cannot hold exactly, magnitudes near 1e15 where
  // few fractional digits survive, and the very large 1e300.
  std::vector<double> values = {0.0, -0.0, 0.005, -0.005, 0.015, 0.125, -0.125, 2.675, 1e14 + 0.25, 9.999999e14,
                                -1e15, 1e15, 4.5e15, 1e300, -123456789.987654321, 5e-10, -5e-10};
  for (int i = 0; i < 100000; ++i) values.push_back(mantissa(rng) * std::pow(10.0, exponent(rng)));
  for (double v : values)
    for (int decimals = 0; decimals <= 9; ++decimals) {
      std::string s;
      AppendFixed(s, v, decimals);
      ASSERT_EQ(s, reference(v, decimals)) << v << " with " << decimals;
    }
}

TEST(AppendColor, ComponentsOverTwoFiftyFive) {
  std::string s;
  AppendColor(s, TRpColor{255, 128, 0});
  // 128/255 is 0.502, printed as 0.50.
  EXPECT_EQ(s, "1.00 0.50 0.00");
}

TEST(TwipsToPoints, TwentyTwipsAPoint) { EXPECT_DOUBLE_EQ(TwipsToPoints(1440), 72); }

}  // namespace
}  // namespace tessaly::report
