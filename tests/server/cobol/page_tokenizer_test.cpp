/*
 * Table tests for the page tokenizer. Tokenize splits a command's text into upper-cased words,
 * quoted or raw pieces kept as written, and separate "=" tokens. TTokens holds at most twenty of
 * those tokens behind a read cursor. CommandLineText and MarkerText take the inner text out of a
 * "<@ ... @>" command line and a "<!--? ... ?-->" marker. Each row carries its name or line, so a
 * failing expectation says which case broke.
 */
#include "server/cobol/page_tokenizer.hpp"

#include <gtest/gtest.h>

namespace tessaly::cobol {
namespace {

using V = std::vector<std::string>;

TEST(PageTokenizer, Tokenize) {
  struct Row { const char* name; std::string text; V tokens; };
  // Quotes of either kind keep case and blanks, and an unterminated quote runs to the end of the
  // text. A "\@" pair bounds a raw token. Dots, slashes, a lone backslash, a leading dash and
  // non-printing bytes only separate words. The binary row passes an explicit length of 9 so the
  // embedded NUL byte stays in the string.
  const Row rows[] = {
      {"words are upper-cased", "var name = x_1-b", {"VAR", "NAME", "=", "X_1-B"}},
      {"quoted keeps case and blanks", R"(VAR T = "Two Words")", {"VAR", "T", "=", "Two Words"}},
      {"single quotes", "COMBO C 'Madrid' 'MAD' Y", {"COMBO", "C", "Madrid", "MAD", "Y"}},
      {"other quote inside", R"(X "it's" 'say "hi"')", {"X", "it's", R"(say "hi")"}},
      {"unterminated quote runs to the end", R"(TEMPLATE "list.htm)", {"TEMPLATE", "list.htm"}},
      {"empty quotes give an empty token", R"(COMBO L "" "v")", {"COMBO", "L", "", "v"}},
      {"numbers take digits and dashes", "STATUS 404-1 x9", {"STATUS", "404-1", "X9"}},
      {"dots and slashes are skipped", R"(COPY C:\app\inc.htm)", {"COPY", "C", "APP", "INC", "HTM"}},
      {"leading dash is skipped", "-abc -5", {"ABC", "5"}},
      {"equals is its own token", "a=b==c", {"A", "=", "B", "=", "=", "C"}},
      {"raw token", R"(COPY \@C:\app\Inc.htm\@ next)", {"COPY", R"(C:\app\Inc.htm)", "NEXT"}},
      {"raw token to the end", R"(T \@a b)", {"T", "a b"}},
      {"lone backslash skipped", R"(a \ b)", {"A", "B"}},
      {"tabs separate", "a\tb", {"A", "B"}},
      {"binary bytes are skipped", std::string("a\x01\xff\x80 b\0c", 9), {"A", "B", "C"}},
      {"empty text", "   ", {}},
  };
  for (const auto& r : rows) EXPECT_EQ(Tokenize(r.text), r.tokens) << r.name;
}

TEST(PageTokenizer, KeepsTwentyTokens) {
  std::string text;
  // Thirty tokens, "t0 " to "t29 ", exceed the cap, so everything past the twentieth is dropped.
  for (int i = 0; i < 30; ++i) text += "t" + std::to_string(i) + " ";
  TTokens tokens(text);
  ASSERT_EQ(tokens.Count(), 20u);
  EXPECT_EQ(tokens.At(19), "T19");
  // Index 20 is one past the last kept token and reads as empty rather than failing.
  EXPECT_EQ(tokens.At(20), "");
  EXPECT_EQ(tokens.NextToken(), "T0");
  EXPECT_EQ(tokens.NextToken(), "T1");
  for (int i = 2; i < 20; ++i) tokens.NextToken();
  EXPECT_EQ(tokens.NextToken(), "");
  EXPECT_EQ(tokens.NextToken(), "");
}

TEST(PageTokenizer, CommandLineText) {
  struct Row { const char* line; bool command; bool end; const char* text; };
  // has_end is true only when "@>" was found; without it the text stays empty even though the line
  // opened a command.
  const Row rows[] = {
      {"<p>plain</p>", false, false, ""},
      {"  <@ VAR A = 1 @>  ", true, true, "VAR A = 1"},
      {"<@VAR A = 1@> trailing text is ignored", true, true, "VAR A = 1"},
      {"<@ TEMPLATE x.htm", true, false, ""},  // never closed: no command
      {"<@", true, false, ""},
      {"<@@>", true, true, ""},
      // "<@" further in: the text still starts two characters into the line.
      {"xy<@ VAR A = 1 @>", true, true, "<@ VAR A = 1"},
  };
  for (const auto& r : rows) {
    const CommandText c = CommandLineText(r.line);
    EXPECT_EQ(c.is_command, r.command) << r.line;
    EXPECT_EQ(c.has_end, r.end) << r.line;
    EXPECT_EQ(c.text, r.text) << r.line;
  }
}

TEST(PageTokenizer, MarkerText) {
  struct Row { const char* line; const char* text; };
  const Row rows[] = {
      {"<!--? BLOCK rows ?-->", "BLOCK rows"},
      {"   <!--?PASTE here?-->  ", "PASTE here"},
      {"<td><!--? x ?--></td>", "!--? x"},  // further in: five characters into the line
      {"<!--? no end", "no end"},
      {"<!-- ordinary comment -->", ""},
  };
  for (const auto& r : rows) EXPECT_EQ(MarkerText(r.line), r.text) << r.line;
}

}  // namespace
}  // namespace tessaly::cobol
