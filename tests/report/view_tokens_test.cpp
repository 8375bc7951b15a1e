/*
 * Tests how TViewTokens splits a report tag and how the helpers read its values. Parse starts at
 * the first '<' and fills Token(1) to Token(Count()) with upper-cased words, numbers, signs and
 * quoted strings, while Token(0) stays the whole input. End() reports where parsing stopped.
 * ReadAttributes walks the tokens from a given index into name and value pairs, and ReadNumber,
 * ReadInteger and ReadFlag convert single values.
 */
#include "report/view_tokens.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaly::report {
namespace {

struct TagCase {
  const char* name;
  std::string text;
  char decimal_point;
  std::vector<std::string> tokens;
  // The index of the closing bracket, or the text's length when there is none. In "ab<COL 3>x" the
  // bracket is at 8.
  std::size_t end;
};

TEST(ViewTokens, SplitsTagsIntoWordsNumbersSignsAndQuotes) {
  const std::vector<TagCase> cases = {
      {"plus outside quotes is skipped", "<PRINT \"Total\" TOP=+1>", '.', {"PRINT", "Total", "TOP", "=", "1"}, 21},
      {"quoted relative keeps its sign", "<PRINT \"x\" TOP=\"+0.2\">", '.', {"PRINT", "x", "TOP", "=", "+0.2"}, 21},
      {"quote holds a closing bracket", "<PRINT \"a>b\" LEFT=1> rest", '.', {"PRINT", "a>b", "LEFT", "=", "1"}, 19},
      {"words keep dashes and slashes", "<SET DECIMAL-POINT=\",\"></B>", '.', {"SET", "DECIMAL-POINT", "=", ","}, 22},
      {"words are upper-cased", "<barcode type=code128a>", '.', {"BARCODE", "TYPE", "=", "CODE128A"}, 22},
      {"other quote inside a quote", "<VAR A='say \"hi\"'>", '.', {"VAR", "A", "=", "say \"hi\""}, 17},
      {"decimal comma stays in the number", "<PRINT \"x\" LEFT=2,5>", ',', {"PRINT", "x", "LEFT", "=", "2,5"}, 19},
      {"comma splits numbers under a point", "<PRINT \"x\" LEFT=2,5>", '.', {"PRINT", "x", "LEFT", "=", "2", "5"}, 19},
      {"unterminated quote stops before the last character", "<PRINT \"abc", '.', {"PRINT", "ab"}, 11},
      {"no closing bracket", "<B", '.', {"B"}, 2},
      {"percent in numbers", "<IMG WIDTH=50%>", '.', {"IMG", "WIDTH", "=", "50%"}, 14},
      {"leading text before the tag", "ab<COL 3>x", '.', {"COL", "3"}, 8},
      {"empty tag", "<>", '.', {}, 1},
  };
  for (const TagCase& c : cases) {
    SCOPED_TRACE(c.name);
    TViewTokens t;
    t.Parse(c.text, c.decimal_point);
    ASSERT_EQ(t.Count(), static_cast<int>(c.tokens.size()));
    for (std::size_t i = 0; i < c.tokens.size(); ++i) EXPECT_EQ(t.Token(static_cast<int>(i) + 1), c.tokens[i]);
    EXPECT_EQ(t.End(), c.end) << t.End();
    EXPECT_EQ(t.Token(0), c.text);
    // Any index past Count() reads as an empty string.
    EXPECT_EQ(t.Token(c.tokens.size() + 1), "");
  }
}

TEST(ViewTokens, KeepsAtMost150Tokens) {
  std::string tag = "<PRINT";
  // PRINT and 400 words make 401 tokens. Only the first 150 are kept, so the last one is A148.
  for (int i = 0; i < 400; ++i) tag += " A" + std::to_string(i);
  tag += ">";
  TViewTokens t;
  t.Parse(tag, '.');
  EXPECT_EQ(t.Count(), kMaxTagTokens);
  EXPECT_EQ(t.Token(150), "A148");
  EXPECT_EQ(t.Token(151), "");
  // Dropping tokens does not move End, which still points at the closing bracket.
  EXPECT_EQ(t.End(), tag.size() - 1);
}

TEST(ViewTokens, KnowsTheKeywords) {
  TViewTokens t;
  // The first token is matched against ViewKeywords after upper-casing, and a leading slash is
  // accepted, so "</FOOT>" and "<b>" count.
  for (const char* k : {"<HEADER>", "</FOOT>", "<DEFINECOL 2>", "<WEBREPORTS>", "<EXCEL>", "<b>"}) {
    t.Parse(k, '.');
    EXPECT_TRUE(t.IsCommand()) << k;
  }
  // A tag whose first token is a number or a sign, or that has no token, is not a command.
  for (const char* k : {"<HELLO>", "<>", "<123>", "<= PRINT>"}) {
    t.Parse(k, '.');
    EXPECT_FALSE(t.IsCommand()) << k;
  }
  EXPECT_EQ(ViewKeywords().front(), "HEADER");
  EXPECT_EQ(ViewKeywords().back(), "EXCEL");
}

TEST(ViewTokens, ReadsAttributesInAnyOrderAndSkipsOthers) {
  TViewTokens t;
  t.Parse("<FONT SAVE BOGUS=1 SIZE=12 NAME=\"Courier\" SIZE=14>", '.');
  // Known value names and the bare SAVE are collected in tag order, while BOGUS and its value are
  // skipped.
  const auto attrs = ReadAttributes(t, 1, {"NAME", "SIZE"}, {"SAVE"});
  ASSERT_EQ(attrs.size(), 4u);
  EXPECT_TRUE(attrs[0].bare);
  EXPECT_EQ(attrs[0].name, "SAVE");
  EXPECT_EQ(attrs[1].value, "12");
  EXPECT_EQ(attrs[2].value, "Courier");
  EXPECT_EQ(attrs[3].value, "14");  // a repeated attribute comes later and overrides

  // An empty quoted value ends the list.
  t.Parse("<FONT NAME=\"\" SIZE=12>", '.');
  // An empty quoted value is kept as one attribute, and nothing after it is read.
  const auto cut = ReadAttributes(t, 1, {"NAME", "SIZE"});
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].value, "");
}

TEST(ViewTokens, ValueForms) {
  struct NumberCase {
    const char* text;
    double number;
    int integer;
  };
  // Each case checks a number and its integer. The integer rounds halves to even (2.5 to 2, 3.5 to
  // 4, -1.5 to -2) and is capped at 2147483647. Reading stops at the first character that is not
  // part of the number, so a comma cuts "2,5" to 2.
  for (const NumberCase& c : std::vector<NumberCase>{{" 2.5 ", 2.5, 2},
                                                      {"3.5", 3.5, 4},
                                                      {"2,5", 2, 2},
                                                      {"abc", 0, 0},
                                                      {"", 0, 0},
                                                      {"+0.25", 0.25, 0},
                                                      {"-1.5", -1.5, -2},
                                                      {"12x", 12, 12},
                                                      {"99999999999999", 99999999999999.0, 2147483647}}) {
    EXPECT_DOUBLE_EQ(ReadNumber(c.text), c.number) << c.text;
    EXPECT_EQ(ReadInteger(c.text), c.integer) << c.text;
  }
  for (const char* yes : {"1", "on", "Y", "yes", "TRUE"}) EXPECT_TRUE(ReadFlag(yes)) << yes;
  // Only 1, on, Y, yes and TRUE, in any case, are true. T and 2 are not.
  for (const char* no : {"0", "off", "N", "", "2", "T"}) EXPECT_FALSE(ReadFlag(no)) << no;
}

}  // namespace
}  // namespace tessaly::report
