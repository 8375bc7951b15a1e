/*
 * Checks the general text helpers: case-insensitive compare and search that fold only ASCII
 * letters, collapsing of blanks, strict integer parsing, the two splitting rules, string
 * replacement, XML and HTML escaping, hex output and conversion between Windows-1252 and UTF-8.
 */
#include "common/text.hpp"
#include "common/text_charset.hpp"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

TEST(Text, CaseHelpersAreAsciiOnly) {
  EXPECT_TRUE(IEquals("CustList", "custLIST"));
  EXPECT_FALSE(IEquals("abc", "abcd"));
  EXPECT_FALSE(IEquals("\xE9", "\xC9"));  // Windows-1252 letters keep their case
  EXPECT_TRUE(IStartsWith("/COBAPP/x", "/cobapp"));
  EXPECT_EQ(Ifind("Hello World", "WORLD"), 6u);
  EXPECT_EQ(Ifind("abc", "x"), std::string_view::npos);
  EXPECT_EQ(ToUpper("a\xE9z"), "A\xE9Z");
}

// Every run of spaces, tabs, CR and LF becomes one space, and blanks at both ends are dropped, so
// an all-blank input gives "".
TEST(Text, CollapseBlanks) {
  struct Row { const char* in; const char* out; };
  const Row rows[] = {
      {"", ""},
      {"   ", ""},
      {"a", "a"},
      {"  a  b ", "a b"},
      {"a\r\n\t b", "a b"},
      {"\ta\n\nb\tc\r", "a b c"},
  };
  for (const auto& r : rows) EXPECT_EQ(CollapseBlanks(r.in), r.out) << '"' << r.in << '"';
}

TEST(Text, ParseIntTakesOnlyWholeNumbers) {
  struct Row { const char* in; std::optional<long long> out; };
  // Only an optional sign followed by digits filling the whole string is taken; a leading blank,
  // trailing junk, a bare sign or a value too large for long long gives nullopt.
  const Row rows[] = {
      {"0", 0}, {"42", 42}, {"-7", -7}, {"+5", 5}, {"", std::nullopt}, {" 5", std::nullopt},
      {"5x", std::nullopt}, {"x", std::nullopt}, {"99999999999999999999", std::nullopt}, {"+", std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(ParseInt(r.in), r.out) << '"' << r.in << '"';
  // StrToIntDef falls back to the given default when the text is not a number.
  EXPECT_EQ(StrToIntDef("abc", 30), 30);
}

TEST(Text, SplitKeepsEmptyPiecesSplitAnyDropsThem) {
  // Split keeps the empty piece between adjacent separators and gives one empty piece for empty
  // input; SplitAny treats each listed character as a separator and drops empty pieces, so an
  // all-blank string gives none.
  EXPECT_EQ(Split("a,,b", ','), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(Split("", ','), (std::vector<std::string>{""}));
  EXPECT_EQ(SplitAny(" a;;b  c ", "; "), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(SplitAny("  ", " ").empty());
}

TEST(Text, ReplaceAllAndXmlEscape) {
  EXPECT_EQ(ReplaceAll("a&b&c", "&", "&amp;"), "a&amp;b&amp;c");
  // An empty search string leaves the text as it is instead of matching between every character.
  EXPECT_EQ(ReplaceAll("abc", "", "x"), "abc");
  EXPECT_EQ(XmlEscape("<a href=\"x\">&</a>"), "&lt;a href=\"x\"&gt;&amp;&lt;/a&gt;");
  // The second argument adds quote escaping, which XmlEscape leaves out by default.
  EXPECT_EQ(XmlEscape("say \"hi\"", true), "say &quot;hi&quot;");
  // HTML output takes the attribute form: the same text is safe between tags and in a
  // double-quoted attribute.
  EXPECT_EQ(HtmlEscape("\"><script>a&b</script>"), "&quot;&gt;&lt;script&gt;a&amp;b&lt;/script&gt;");
}

TEST(Text, HexOfBytes) {
  EXPECT_EQ(ToHex(""), "");
  EXPECT_EQ(ToHex(std::string("\x00\x09\x0a\x7f\x80\xab\xff", 7)), "00090a7f80abff");
  const unsigned char digest[] = {0xde, 0xad, 0xbe, 0xef};
  EXPECT_EQ(ToHex(digest, sizeof digest), "deadbeef");
}

TEST(Text, Windows1252AndUtf8) {
  EXPECT_EQ(Cp1252ToUtf8("caf\xE9 \x80"), "caf\xC3\xA9 \xE2\x82\xAC");
  EXPECT_EQ(Utf8ToCp1252("caf\xC3\xA9 \xE2\x82\xAC"), "caf\xE9 \x80");
  EXPECT_EQ(Utf8ToCp1252("\xE4\xB8\xAD"), "?");  // a character the code page lacks
  EXPECT_EQ(Utf8ToCp1252("\xC3"), "?");          // cut short
  // Every byte from 0x20 up must survive the trip to UTF-8 and back, except the five bytes the
  // code page leaves without a character.
  for (int c = 0x20; c < 256; ++c) {
    if (c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D) continue;  // unassigned
    std::string s(1, static_cast<char>(c));
    EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(s)), s) << c;
  }
}

}  // namespace
}  // namespace tessaly
