/*
 * Checks the character-set helpers. TCharsetDetector, fed line by line with Add, decides after all
 * lines whether a file is UTF-8 or Windows-1252. ToUtf8, AnyToUtf8 and the Windows-1252 tables
 * convert between the two, and the UTF-8 helpers count, cut, decode and encode code points and
 * read encoding names. Table rows carry a name, so a failure says which byte pattern went wrong.
 */
#include "common/text_charset.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaly {
namespace {

// In these rows UTF-8 wins only when every line is well-formed UTF-8 with some non-ASCII text; one
// bad line, a sequence cut at the line end, an overlong form, a surrogate or a value past U+10FFFF
// makes the whole file Windows-1252, and pure ASCII stays Windows-1252.
TEST(TCharsetDetector, DecidesEachFileByAllItsLines) {
  struct Row {
    const char* name;
    std::vector<std::string> lines;
    TextCharset charset;
  } rows[] = {
      {"ASCII reads the same either way, as before", {"<PAGE>", "Hello"}, TextCharset::Windows1252},
      {"UTF-8 letters", {"<PAGE>", "J\xC3\xB6rg M\xC3\xBCller"}, TextCharset::Utf8},
      {"Chinese and a four-byte character", {"\xE7\x8E\x8B\xE5\xB0\x8F\xE6\x98\x8E", "\xF0\x9F\x98\x80"},
       TextCharset::Utf8},
      {"Windows-1252 letters", {"J\xF6rg M\xFCller"}, TextCharset::Windows1252},
      {"one Windows-1252 line among UTF-8 ones", {"J\xC3\xB6rg", "M\xFCller", "K\xC3\xB6ln"},
       TextCharset::Windows1252},
      {"a sequence cut at the line end", {"J\xC3"}, TextCharset::Windows1252},
      {"an overlong form", {"\xC0\xAF"}, TextCharset::Windows1252},
      {"a surrogate", {"\xED\xA0\x80"}, TextCharset::Windows1252},
      {"past U+10FFFF", {"\xF4\x90\x80\x80"}, TextCharset::Windows1252},
  };
  for (const Row& r : rows) {
    TCharsetDetector d;
    for (const std::string& line : r.lines) d.Add(line);
    EXPECT_EQ(d.Result(), r.charset) << r.name;
  }
}

// In Windows-1252 mode each byte goes through the code page, and a byte the code page leaves
// undefined becomes the C1 control of the same value; in UTF-8 mode valid sequences pass unchanged
// and each stray byte becomes U+FFFD (EF BF BD).
TEST(ToUtf8, GivesUtf8FromEitherEncoding) {
  struct Row {
    const char* name;
    std::string line;
    TextCharset charset;
    std::string utf8;
  } rows[] = {
      {"ASCII as it is", "<B>Total</B>", TextCharset::Windows1252, "<B>Total</B>"},
      {"Windows-1252 letters and the euro sign", "K\xF6ln \x80 \x9C", TextCharset::Windows1252,
       "K\xC3\xB6ln \xE2\x82\xAC \xC5\x93"},
      {"an undefined byte becomes its C1 control", "\x81", TextCharset::Windows1252, "\xC2\x81"},
      {"UTF-8 as it is", "\xE7\x8E\x8B", TextCharset::Utf8, "\xE7\x8E\x8B"},
      {"a stray byte in UTF-8 is U+FFFD", "M\xFCller", TextCharset::Utf8, "M\xEF\xBF\xBDller"},
  };
  for (const Row& r : rows) EXPECT_EQ(ToUtf8(r.line, r.charset), r.utf8) << r.name;
}

TEST(Cp1252, EveryByteGoesToUnicodeAndBack) {
  EXPECT_EQ(Cp1252ToUnicode(0x80), U'\u20AC');
  EXPECT_EQ(Cp1252ToUnicode(0x9F), U'\u0178');
  EXPECT_EQ(Cp1252ToUnicode(0x81), U'\x81') << "undefined byte kept";
  EXPECT_EQ(Cp1252ToUnicode(0xE9), U'\u00E9');
  EXPECT_EQ(Cp1252ToUnicode('A'), U'A');
  // All 256 bytes must come back unchanged, the undefined ones included as their C1 controls; the
  // reverse direction answers -1 for a C1 code point that Windows-1252 reuses and for anything
  // outside the code page.
  for (int b = 0; b < 256; ++b) EXPECT_EQ(UnicodeToCp1252(Cp1252ToUnicode(static_cast<unsigned char>(b))), b);
  EXPECT_EQ(UnicodeToCp1252(U'\u0151'), -1) << "o with double acute";
  EXPECT_EQ(UnicodeToCp1252(U'\u738B'), -1);
  EXPECT_EQ(UnicodeToCp1252(U'\x80'), -1) << "a C1 control Windows-1252 puts the euro sign on";
  // Each character the code page cannot hold becomes one '?'.
  EXPECT_EQ(Utf8ToCp1252("\xE2\x82\xAC \xC3\xA9 \xE7\x8E\x8B \xC5\x91"), "\x80 \xE9 ? ?");
}

TEST(Utf8Text, CountsAndCutsCharacters) {
  const std::string text = "a\xC3\xA9\xE7\x8E\x8B\xF0\x9F\x98\x80z";  // a é 王 😀 z
  EXPECT_EQ(CharCount(text), 5u);
  EXPECT_EQ(CharCount(""), 0u);
  EXPECT_EQ(CharCount("\xFF\xFE"), 2u) << "each stray byte is one character";
  // CharStart maps any byte index to the first byte of the character holding it: 'a' at 0, the
  // two-byte character at 1, the three-byte at 3, the four-byte at 6, 'z' at 10; index 11, one
  // past the end, maps to itself.
  const std::size_t starts[] = {0, 1, 1, 3, 3, 3, 6, 6, 6, 6, 10, 11};
  for (std::size_t pos = 0; pos < std::size(starts); ++pos) EXPECT_EQ(CharStart(text, pos), starts[pos]) << pos;
  std::size_t i = 0;
  std::u32string codes;
  while (i < text.size()) codes += NextCodePoint(text, i);
  EXPECT_EQ(codes, U"a\u00E9\u738B\U0001F600z");
  std::string back;
  for (char32_t c : codes) AppendUtf8(back, c);
  EXPECT_EQ(back, text);
}

// Names are matched after trimming blanks and ignoring case; an unknown or empty name gives
// nullopt.
TEST(CharsetNamed, ReadsTheSetCharsetValues) {
  EXPECT_EQ(CharsetNamed("UTF-8"), TextCharset::Utf8);
  EXPECT_EQ(CharsetNamed(" utf8 "), TextCharset::Utf8);
  EXPECT_EQ(CharsetNamed("Windows-1252"), TextCharset::Windows1252);
  EXPECT_EQ(CharsetNamed("CP1252"), TextCharset::Windows1252);
  EXPECT_EQ(CharsetNamed("ANSI"), TextCharset::Windows1252);
  EXPECT_EQ(CharsetNamed("OEM"), std::nullopt) << "a FONT CHARSET value, not a file encoding";
  EXPECT_EQ(CharsetNamed(""), std::nullopt);
}

TEST(TextCharset, WellFormedUtf8) {
  struct Case {
    const char* name;
    std::string bytes;
    bool valid;
  };
  // IsUtf8 refuses the same malformed forms as the detector, plus a three-byte overlong form and a
  // lone continuation byte.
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
  for (const Case& c : cases) EXPECT_EQ(IsUtf8(c.bytes), c.valid) << c.name;
}

TEST(TextCharset, NamesAndConversion) {
  EXPECT_EQ(CharsetNamed(" utf-8 "), TextCharset::Utf8);
  EXPECT_EQ(CharsetNamed("UTF8"), TextCharset::Utf8);
  for (const char* name : {"WINDOWS-1252", "cp1252", "ISO-8859-1", "latin1", "ansi"})
    EXPECT_EQ(CharsetNamed(name), TextCharset::Windows1252) << name;
  EXPECT_FALSE(CharsetNamed("KOI8-R"));
  EXPECT_FALSE(CharsetNamed(""));

  EXPECT_EQ(ToUtf8("Stra\xDF" "e \x80", TextCharset::Windows1252), "Stra\xC3\x9F" "e \xE2\x82\xAC");
  EXPECT_EQ(ToUtf8("\xE7\x8E\x8B", TextCharset::Utf8), "\xE7\x8E\x8B");
  // Each byte of a sequence cut at the end gives its own U+FFFD, so the leftover E2 82 becomes two
  // replacement characters.
  EXPECT_EQ(ToUtf8("a\xF6z\xE2\x82", TextCharset::Utf8), "a\xEF\xBF\xBDz\xEF\xBF\xBD\xEF\xBF\xBD");
  // AnyToUtf8 is given no encoding: text already in UTF-8 is kept, and other text is read as
  // Windows-1252.
  EXPECT_EQ(AnyToUtf8("Se\xF1or"), "Se\xC3\xB1or");
  EXPECT_EQ(AnyToUtf8("Se\xC3\xB1or"), "Se\xC3\xB1or");
}

}  // namespace
}  // namespace tessaly
