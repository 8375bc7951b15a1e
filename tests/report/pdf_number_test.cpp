#include "report/pdf_number.hpp"

#include <gtest/gtest.h>

#include <limits>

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
  for (const Row& r : rows) EXPECT_EQ(fixed2(r.value), r.text) << r.value;
}

TEST(AppendFixed, DecimalsAreClamped) {
  std::string s;
  append_fixed(s, 0.70710678, 4);
  s += ' ';
  append_fixed(s, 2.5, -3);
  s += ' ';
  append_fixed(s, 1.0, 20);
  EXPECT_EQ(s, "0.7071 3 1.000000000");
}

TEST(AppendColor, ComponentsOverTwoFiftyFive) {
  std::string s;
  append_color(s, TRpColor{255, 128, 0});
  EXPECT_EQ(s, "1.00 0.50 0.00");
}

TEST(TwipsToPoints, TwentyTwipsAPoint) { EXPECT_DOUBLE_EQ(twips_to_points(1440), 72); }

}  // namespace
}  // namespace tessaly::report
