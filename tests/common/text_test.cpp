#include "common/text.hpp"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

TEST(Text, CaseHelpersAreAsciiOnly) {
  EXPECT_TRUE(iequals("CustList", "custLIST"));
  EXPECT_FALSE(iequals("abc", "abcd"));
  EXPECT_FALSE(iequals("\xE9", "\xC9"));  // Windows-1252 letters keep their case
  EXPECT_TRUE(istarts_with("/COBAPP/x", "/cobapp"));
  EXPECT_EQ(ifind("Hello World", "WORLD"), 6u);
  EXPECT_EQ(ifind("abc", "x"), std::string_view::npos);
  EXPECT_EQ(to_upper("a\xE9z"), "A\xE9Z");
}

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
  for (const auto& r : rows) EXPECT_EQ(collapse_blanks(r.in), r.out) << '"' << r.in << '"';
}

TEST(Text, ParseIntTakesOnlyWholeNumbers) {
  struct Row { const char* in; std::optional<long long> out; };
  const Row rows[] = {
      {"0", 0}, {"42", 42}, {"-7", -7}, {"+5", 5}, {"", std::nullopt}, {" 5", std::nullopt},
      {"5x", std::nullopt}, {"x", std::nullopt}, {"99999999999999999999", std::nullopt}, {"+", std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(parse_int(r.in), r.out) << '"' << r.in << '"';
  EXPECT_EQ(str_to_int_def("abc", 30), 30);
}

TEST(Text, SplitKeepsEmptyPiecesSplitAnyDropsThem) {
  EXPECT_EQ(split("a,,b", ','), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(split("", ','), (std::vector<std::string>{""}));
  EXPECT_EQ(split_any(" a;;b  c ", "; "), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(split_any("  ", " ").empty());
}

TEST(Text, ReplaceAllAndXmlEscape) {
  EXPECT_EQ(replace_all("a&b&c", "&", "&amp;"), "a&amp;b&amp;c");
  EXPECT_EQ(replace_all("abc", "", "x"), "abc");
  EXPECT_EQ(xml_escape("<a href=\"x\">&</a>"), "&lt;a href=\"x\"&gt;&amp;&lt;/a&gt;");
  EXPECT_EQ(xml_escape("say \"hi\"", true), "say &quot;hi&quot;");
  // HTML output takes the attribute form: the same text is safe between tags and in a
  // double-quoted attribute.
  EXPECT_EQ(html_escape("\"><script>a&b</script>"), "&quot;&gt;&lt;script&gt;a&amp;b&lt;/script&gt;");
}

TEST(Text, HexOfBytes) {
  EXPECT_EQ(to_hex(""), "");
  EXPECT_EQ(to_hex(std::string("\x00\x09\x0a\x7f\x80\xab\xff", 7)), "00090a7f80abff");
  const unsigned char digest[] = {0xde, 0xad, 0xbe, 0xef};
  EXPECT_EQ(to_hex(digest, sizeof digest), "deadbeef");
}

TEST(Text, Windows1252AndUtf8) {
  EXPECT_EQ(cp1252_to_utf8("caf\xE9 \x80"), "caf\xC3\xA9 \xE2\x82\xAC");
  EXPECT_EQ(utf8_to_cp1252("caf\xC3\xA9 \xE2\x82\xAC"), "caf\xE9 \x80");
  EXPECT_EQ(utf8_to_cp1252("\xE4\xB8\xAD"), "?");  // a character the code page lacks
  EXPECT_EQ(utf8_to_cp1252("\xC3"), "?");          // cut short
  for (int c = 0x20; c < 256; ++c) {
    if (c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D) continue;  // unassigned
    std::string s(1, static_cast<char>(c));
    EXPECT_EQ(utf8_to_cp1252(cp1252_to_utf8(s)), s) << c;
  }
}

}  // namespace
}  // namespace tessaly
