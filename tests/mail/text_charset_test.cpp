/*
 * Tests the charset helpers of the mail path. IsValidUtf8 is strict, CharsetNamed maps a name to
 * one of two sets, and DecideCharset takes Windows-1252 only for bytes that fail as UTF-8 unless a
 * set is passed. ToUtf8 converts from the chosen set, AnyToUtf8 decides the set and then converts,
 * and MimeCharsetOf picks the label.
 */
#include "mail/text_charset.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tessaly::mail {
namespace {

// Only shortest-form sequences outside the surrogate range and up to U+10FFFF pass, so any single
// byte of 0x80 or above marks text as not UTF-8.
TEST(TextCharset, WellFormedUtf8) {
  struct Case {
    const char* name;
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"ASCII", "Total: 1.234,56", true},
      {"two bytes", "J\xC3\xB6rg", true},
      {"three bytes", "\xE2\x82\xAC \xE7\x8E\x8B\xE5\xB0\x8F\xE6\x98\x8E", true},
      {"four bytes", "\xF0\x9F\x98\x80", true},
      {"Windows-1252 letter", "J\xF6rg", false},
      {"Windows-1252 euro", "\x80", false},
      {"cut at the end", "\xE2\x82", false},
      {"overlong", "\xC0\xAF", false},
      {"overlong three bytes", "\xE0\x80\xAF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false},
      {"stray continuation", "a\xA9z", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidUtf8(c.bytes), c.valid) << c.name;
}

// Names are trimmed and matched without regard to case, and ISO-8859-1 and latin1 also count as
// Windows-1252. An unknown or empty name gives an empty result rather than a default.
TEST(TextCharset, NamesDecisionAndConversion) {
  EXPECT_EQ(CharsetNamed(" utf-8 "), TextCharset::Utf8);
  EXPECT_EQ(CharsetNamed("UTF8"), TextCharset::Utf8);
  for (const char* name : {"WINDOWS-1252", "cp1252", "ISO-8859-1", "latin1"})
    EXPECT_EQ(CharsetNamed(name), TextCharset::Windows1252) << name;
  EXPECT_FALSE(CharsetNamed("KOI8-R"));
  EXPECT_FALSE(CharsetNamed(""));

  EXPECT_EQ(DecideCharset("J\xC3\xB6rg"), TextCharset::Utf8);
  EXPECT_EQ(DecideCharset("J\xF6rg"), TextCharset::Windows1252);
  // A named set wins even over bytes that read as valid UTF-8.
  EXPECT_EQ(DecideCharset("J\xC3\xB6rg", TextCharset::Windows1252), TextCharset::Windows1252);

  EXPECT_EQ(ToUtf8("Stra\xDF" "e \x80", TextCharset::Windows1252), "Stra\xC3\x9F" "e \xE2\x82\xAC");
  EXPECT_EQ(ToUtf8("\xE7\x8E\x8B", TextCharset::Utf8), "\xE7\x8E\x8B");
  // Each byte that fails as UTF-8 becomes one U+FFFD: the lone 0xF6 gives one, and the cut pair
  // 0xE2 0x82 gives two.
  EXPECT_EQ(ToUtf8("a\xF6z\xE2\x82", TextCharset::Utf8), "a\xEF\xBF\xBDz\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(AnyToUtf8("Se\xF1or"), "Se\xC3\xB1or");
  EXPECT_EQ(AnyToUtf8("Se\xC3\xB1or"), "Se\xC3\xB1or");
  // Text with no byte above ASCII is labelled us-ascii; any other text is labelled utf-8.
  EXPECT_EQ(MimeCharsetOf("plain"), "us-ascii");
  EXPECT_EQ(MimeCharsetOf("\xE2\x82\xAC"), "utf-8");
}

}  // namespace
}  // namespace tessaly::mail
