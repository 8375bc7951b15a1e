/*
 * Checks ReadTokens against a shared table of texts under three rule sets: marker, mail and report
 * tag. Each Case row holds one expected token list per language, and Language::column picks which
 * list applies. The parameterized tests run every row once per language, then check the token cap
 * and the truncated flag, and check that a reused TTokenList is reset. The plain tests check where
 * reading stops under each TTokenSpan and that upper-casing can be switched off.
 */
#include "common/token_reader.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace tessaly {
namespace {

using Tokens = std::vector<std::string>;

/** The three languages, in the order of the columns of the table below. */
struct Language {
  // Printed as the instantiation's suffix by the name generator passed to
  // INSTANTIATE_TEST_SUITE_P.
  const char* name;
  TTokenRules rules;
  // Index into Case::tokens: 0 for marker, 1 for mail, 2 for report tag, as set in the
  // instantiation.
  std::size_t column;
};

// One input text with its expected tokens for each language, in column order.
struct Case {
  const char* name;
  std::string text;
  /** Tokens under the marker, mail and report tag rules. */
  std::array<Tokens, 3> tokens;
  // Passed to ReadTokens as its separator argument. With ',' the text "<LEFT=2,5 2.5>" keeps "2,5"
  // as one token and splits "2.5" into "2" and "5"; under '.' the comma splits instead.
  char separator = '.';
};

// For rows where the three languages agree, repeats one list into all three columns.
std::array<Tokens, 3> All(const Tokens& tokens) { return {tokens, tokens, tokens}; }

// Texts are mostly written as tags: the mail language skips "<" and ">" like any
// other byte, so a row reads the same under every rule that does not differ.
const std::vector<Case>& Cases() {
  // Built once and shared by all three instantiations. Rows with three separate lists mark where
  // the rules differ. For "<PRINT \"a>b\" LEFT=1> rest", marker stops at the first ">" even inside
  // quotes and yields "a". Mail reads the whole text, up to "REST". Report tag stops at the first
  // ">" outside quotes.
  static const std::vector<Case> rows = {
      {"words, =, numbers and quotes", "<FROM name='Sales Dept' SIZE=12>",
       All({"FROM", "NAME", "=", "Sales Dept", "SIZE", "=", "12"})},
      {"words are upper-cased, quoted text is not", "<barcode type='Code'>", All({"BARCODE", "TYPE", "=", "Code"})},
      {"a word over digits, - and /", "</path/To-x9>", All({"/PATH/TO-X9"})},
      {"a slash starts a word, a digit does not start one", "</stat 9abc>", All({"/STAT", "9", "ABC"})},
      {"underscore in words", "<a1_b2>", {Tokens{"A1", "B2"}, Tokens{"A1_B2"}, Tokens{"A1_B2"}}},
      {"a number over %, - and the point", "<12.5% 3-4 7>", All({"12.5%", "3-4", "7"})},
      {"a number over a decimal comma", "<LEFT=2,5 2.5>", All({"LEFT", "=", "2,5", "2", "5"}), ','},
      {"a comma splits numbers under a point", "<LEFT=2,5>", All({"LEFT", "=", "2", "5"})},
      {"other bytes separate", "<a,b;(c)+*@\xF1" "d\\e>", All({"A", "B", "C", "D", "E"})},
      {"= stands alone", "<a==b>", All({"A", "=", "=", "B"})},
      {"empty quotes give an empty token", "<x '' y>", All({"X", "", "Y"})},
      {"the other quote inside a quote", "<A='say \"hi\"'>", All({"A", "=", "say \"hi\""})},
      {"a quote as the last byte", "<x '", All({"X", ""})},
      {"a closing bracket inside quotes", "<PRINT \"a>b\" LEFT=1> rest",
       {Tokens{"PRINT", "a"}, Tokens{"PRINT", "a>b", "LEFT", "=", "1", "REST"}, Tokens{"PRINT", "a>b", "LEFT", "=", "1"}}},
      {"an unclosed quote", "<PRINT \"abc",
       {Tokens{"PRINT", "abc"}, Tokens{"PRINT", "abc"}, Tokens{"PRINT", "ab"}}},
      {"an unclosed quote after a closing bracket", "<a \"b> c",
       {Tokens{"A", "b"}, Tokens{"A", "b> c"}, Tokens{"A", "b> "}}},
      {"no opening bracket", "a b", {Tokens{}, Tokens{"A", "B"}, Tokens{}}},
      {"text around the brackets", "ab<COL 3>x", {Tokens{"COL", "3"}, Tokens{"AB", "COL", "3", "X"}, Tokens{"COL", "3"}}},
      {"an empty tag", "<>", All({})},
      {"nothing", "", All({})},
  };
  return rows;
}

class TokenReader : public testing::TestWithParam<Language> {};

TEST_P(TokenReader, ReadsTheTableOfCases) {
  const Language& language = GetParam();
  for (const Case& c : Cases()) {
    // Tags each failure with the row's name, since all rows run inside one test.
    SCOPED_TRACE(c.name);
    const TTokenList list = ReadTokens(c.text, language.rules, c.separator);
    EXPECT_EQ(list.tokens, c.tokens[language.column]);
    EXPECT_FALSE(list.truncated);
    // end is an offset into text and must never pass its size, even for empty input.
    EXPECT_LE(list.end, c.text.size());
  }
}

// Builds a tag of max_tokens + extra words w0, w1, and so on. For extra = 1 there are max_tokens +
// 1 words, and only W0 to W(max_tokens - 1) must be kept.
TEST_P(TokenReader, KeepsTheTokensItsRulesAllowAndSaysSo) {
  const TTokenRules& rules = GetParam().rules;
  for (std::size_t extra : {0, 1, 400}) {
    std::string text = "<";
    for (std::size_t i = 0; i < rules.max_tokens + extra; ++i) text += " w" + std::to_string(i);
    text += ">";
    const TTokenList list = ReadTokens(text, rules, '.');
    ASSERT_EQ(list.tokens.size(), rules.max_tokens) << extra;
    EXPECT_EQ(list.tokens.back(), "W" + std::to_string(rules.max_tokens - 1)) << extra;
    // truncated is set only when a word was dropped; exactly max_tokens words leave it false.
    EXPECT_EQ(list.truncated, extra > 0) << extra;
    // Reading went on to the end all the same.
    EXPECT_EQ(list.end, rules.span == TTokenSpan::kWholeText ? text.size() : text.size() - 1) << extra;
  }
}

// The first read overfills the list so that truncated is set, proving that the second read clears
// it as well as the tokens.
TEST_P(TokenReader, AReusedListStartsAfresh) {
  const TTokenRules& rules = GetParam().rules;
  TTokenList list;
  std::string many = "<";
  // Using <= gives max_tokens + 1 words, one more than the cap.
  for (std::size_t i = 0; i <= rules.max_tokens; ++i) many += " w";
  ReadTokens(many + ">", rules, '.', list);
  ASSERT_TRUE(list.truncated);
  ReadTokens("<a 'b'>", rules, '.', list);
  EXPECT_EQ(list.tokens, (Tokens{"A", "b"}));
  EXPECT_FALSE(list.truncated);
  // "<a 'b'>" is 7 bytes; a whole-text span ends at 7, the others at 6, the index of the closing
  // ">".
  EXPECT_EQ(list.end, rules.span == TTokenSpan::kWholeText ? 7u : 6u);
}

INSTANTIATE_TEST_SUITE_P(Languages, TokenReader,
                         testing::Values(Language{"Marker", kMarkerTokenRules, 0}, Language{"Mail", kMailTokenRules, 1},
                                         Language{"ReportTag", kReportTagRules, 2}),
                         [](const testing::TestParamInfo<Language>& language) { return std::string(language.param.name); });

// Runs report-tag rules with only the span swapped, so each row isolates where that span stops
// reading.
TEST(TokenReader, StopsWhereItsSpanEnds) {
  struct Row {
    const char* name;
    TTokenSpan span;
    std::string text;
    std::size_t end;
  };
  // In "x<a \">\" b> c", the first ">" is at index 5, inside the quotes, and the first ">" outside
  // quotes is at 9. Where nothing closes, or no "<" appears, end is the text's size.
  const Row rows[] = {
      {"whole text", TTokenSpan::kWholeText, "<a> b", 5},
      {"first brackets: the first >", TTokenSpan::kFirstBrackets, "x<a \">\" b> c", 5},
      {"first brackets: none closes", TTokenSpan::kFirstBrackets, "x<a b", 5},
      {"no opening bracket", TTokenSpan::kFirstBrackets, "a b", 3},
      {"tag: the first > outside quotes", TTokenSpan::kTag, "x<a \">\" b> c", 9},
      {"tag: an unclosed quote reads to the end", TTokenSpan::kTag, "<a \"b> c", 8},
      {"tag: empty", TTokenSpan::kTag, "<>", 1},
  };
  for (const Row& r : rows) {
    TTokenRules rules = kReportTagRules;
    rules.span = r.span;
    EXPECT_EQ(ReadTokens(r.text, rules, '.').end, r.end) << r.name;
  }
}

// With upper_case_words off, words keep their case as written.
TEST(TokenReader, UpperCasingIsARule) {
  TTokenRules rules = kMarkerTokenRules;
  rules.upper_case_words = false;
  EXPECT_EQ(ReadTokens("<Prefix='Ws-' Abc>", rules, '.').tokens, (Tokens{"Prefix", "=", "Ws-", "Abc"}));
}

}  // namespace
}  // namespace tessaly
