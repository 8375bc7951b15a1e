/*
 * Drives TStrParser by setting its public Text, UpperCase and Brackets fields and then calling
 * Tokenize, which fills the token list read through Tokens, TokenCount and the NextToken and
 * CurrentToken cursor. The tests pin which characters form tokens and how bracket mode limits
 * tokenizing to the text after '<'. They also check that the token list is capped, and that
 * numbers take their decimal separator from the process's numeric locale.
 */
#include "common/str_parser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/numeric_locale.hpp"

namespace tessaly {
namespace {

// upper and brackets go into the parser's flags; tokens is the expected list in order.
struct Row {
  const char* name;
  std::string text;
  bool upper;
  bool brackets;
  std::vector<std::string> tokens;
};

TEST(StrParser, Tokenize) {
  const std::vector<Row> rows = {
      {"marker comment", "*<TESSALY-DATA PREFIX = \"WS-\">", true, true, {"TESSALY-DATA", "PREFIX", "=", "WS-"}},
      {"only inside the brackets", "before <a b> after", false, true, {"a", "b"}},
      {"no bracket gives nothing", "a b", false, true, {}},
      {"an open bracket reads to the end", "x <a 'q r", false, true, {"a", "q r"}},
      {"whole text without the flag", "x <a> y", false, false, {"x", "a", "y"}},
      {"words keep case without the flag", "Prefix=abc", false, false, {"Prefix", "=", "abc"}},
      {"quoted text is not upper-cased", "p='Ab-C' /path/To-x", true, false, {"P", "=", "Ab-C", "/PATH/TO-X"}},
      {"numbers take %, - and the decimal point", "12.5% 3-4 7", false, false, {"12.5%", "3-4", "7"}},
      {"other characters are skipped", "a,b;(c)+*", false, false, {"a", "b", "c"}},
      {"a word runs over digits, not underscores", "a1_b2", false, false, {"a1", "b2"}},
  };
  for (const auto& row : rows) {
    // A fresh parser for each row, so no flags or tokens carry over from the row before.
    TStrParser p;
    p.Text = row.text;
    p.UpperCase = row.upper;
    p.Brackets = row.brackets;
    p.Tokenize();
    EXPECT_EQ(p.Tokens(), row.tokens) << row.name;
    EXPECT_EQ(p.TokenCount(), row.tokens.size()) << row.name;
  }
}

TEST(StrParser, CursorWalksTheTokens) {
  TStrParser p;
  p.Text = "PREFIX = \"WS-\"";
  p.Tokenize();
  EXPECT_EQ(p.CurrentToken(), "");  // nothing read yet
  EXPECT_EQ(p.NextToken(), "PREFIX");
  EXPECT_EQ(p.CurrentToken(), "PREFIX");
  EXPECT_EQ(p.NextToken(), "=");
  EXPECT_EQ(p.NextToken(), "WS-");
  EXPECT_EQ(p.CurrentToken(), "WS-");
  EXPECT_EQ(p.NextToken(), "");
  EXPECT_EQ(p.CurrentToken(), "");  // beyond the end
  EXPECT_EQ(p.NextToken(), "");
  p.Tokenize();  // starts again
  EXPECT_EQ(p.NextToken(), "PREFIX");
}

// 1000 words, far above the cap, leave exactly kMaxTokens tokens; the rest are dropped without an
// error.
TEST(StrParser, KeepsABoundedNumberOfTokens) {
  TStrParser p;
  for (int i = 0; i < 1000; ++i) p.Text += "w ";
  p.Tokenize();
  EXPECT_EQ(p.TokenCount(), TStrParser::kMaxTokens);
}

// EXPECT_EXIT runs each case in a child process, so the locale switch cannot leak into other
// tests; the child prints the tokens after the marker to stderr and the parent matches that one
// line. With ',' as separator "1,5" is one number and "2.5" splits at the point; with '.' it is
// the other way round.
TEST(StrParser, NumbersTakeTheSeparatorTheEnvironmentNames) {
  test::RunEachLocaleCaseAlone();
  for (const auto& c : test::kNumericLocaleCases) {
    const std::string expected = c.separator == ',' ? "WIDTH = 1,5 2 5 " : "WIDTH = 1 5 2.5 ";
    EXPECT_EXIT(
        {
          test::EnterNumericLocale(c);
          TStrParser p;
          p.Text = "*<TESSALY-DATA WIDTH=1,5 2.5>";
          p.UpperCase = true;
          p.Brackets = true;
          p.Tokenize();
          std::string seen;
          for (std::size_t i = 1; i < p.TokenCount(); ++i) seen += p.Tokens()[i] + " ";
          std::fprintf(stderr, "tokens=%s\n", seen.c_str());
          std::exit(0);
        },
        testing::ExitedWithCode(0), test::RegexQuote("tokens=" + expected + "\n"))
        << c.name;
  }
}

}  // namespace
}  // namespace tessaly
