/*
 * Tests ParseColor, which reads colour names (with or without a "cl" prefix), RGB(...) triples and
 * #RRGGBB hex, and tests BlendToWhite, which moves a colour toward white in tenths.
 */
#include "report/color.hpp"

#include <gtest/gtest.h>

namespace tessaly::report {
namespace {

// Bad parts fall back per channel: 300 clamps to 255, -5 to 0, a non-number or non-hex pair to 0,
// and missing hex pairs to 0.
TEST(ParseColor, Forms) {
  struct Row {
    const char* text;
    TRpColor expected;
  } rows[] = {
      {"", kWhite},
      {"Red", {255, 0, 0}},
      {"clNavy", {0, 0, 128}},
      {"silver", {192, 192, 192}},
      {"RGB(10, 20, 30)", {10, 20, 30}},
      {"rgb(300,-5,x)", {255, 0, 0}},
      {"#FF8000", {255, 128, 0}},
      {"#zz8000", {0, 128, 0}},
      {"#12", {0x12, 0, 0}},
      {"no such colour", kBlack},
      {"BtnFace", {240, 240, 240}},
  };
  for (const Row& r : rows) EXPECT_EQ(ParseColor(r.text), r.expected) << r.text;
}

TEST(BlendToWhite, TransparencyTenths) {
  const TRpColor base{0, 100, 255};
  EXPECT_EQ(BlendToWhite(base, 0), base);
  EXPECT_EQ(BlendToWhite(base, 10), kWhite);
  // Half a step toward white rounds up: 0+255/2 = 127.5 gives 128, and 100+155/2 = 177.5 gives
  // 178.
  EXPECT_EQ(BlendToWhite(base, 5), (TRpColor{128, 178, 255}));
  EXPECT_EQ(BlendToWhite(base, 99), kWhite) << "clamped to 10";
  EXPECT_EQ(BlendToWhite(base, -3), base) << "clamped to 0";
}

}  // namespace
}  // namespace tessaly::report
