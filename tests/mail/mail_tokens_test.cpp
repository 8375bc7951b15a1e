/*
 * Tests the tokenizer for job lines and the helpers built on it. Tokenize splits text into
 * upper-cased words, numbers, quoted strings with their case kept, and "=" signs, and it stops at
 * kMaxTokens. TMailTokens gives 1-based access to the result. ScanKeys walks the tokens as key =
 * value pairs and hands each match to a callback, which can stop the scan. TrimCtl and OemToAnsi
 * clean single strings.
 */
#include "mail/mail_tokens.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaly::mail {
namespace {

struct TokenCase {
  const char* name;
  std::string text;
  std::vector<std::string> tokens;
  // The separator is passed to Tokenize and decides which character may join the digits of a
  // number.
  char separator = '.';
};

// A dot ends a word, but within a number it is kept only when it is the given separator. With ',',
// the text "1.234,50" splits into "1" and "234,50". Blanks and separators alone yield no tokens at
// all.
TEST(MailTokens, Tokenize) {
  const TokenCase cases[] = {
      {"words upper-cased, quoted kept", "FROM name='Sales Dept' EMAIL=\"s@x.example\"",
       {"FROM", "NAME", "=", "Sales Dept", "EMAIL", "=", "s@x.example"}},
      {"word stops at a dot", "TO EMAIL=ana.perez", {"TO", "EMAIL", "=", "ANA", "PEREZ"}},
      {"one digit at the very end", "VAR N=5", {"VAR", "N", "=", "5"}},
      {"empty quoted token", "SUBJECT CONTENT='' x", {"SUBJECT", "CONTENT", "=", "", "X"}},
      {"other quote inside", "MESSAGE BODY=\"it's\"", {"MESSAGE", "BODY", "=", "it's"}},
      {"unclosed quote runs to the end", "MESSAGE BODY='open to the end", {"MESSAGE", "BODY", "=", "open to the end"}},
      {"word over digits - / _", "a1-b/c_d", {"A1-B/C_D"}},
      {"slash starts a word", "/stat", {"/STAT"}},
      {"number over - and %", "12-3%x", {"12-3%", "X"}},
      {"number with the locale's separator", "VAR T=1.234,50", {"VAR", "T", "=", "1", "234,50"}, ','},
      {"number with a point separator", "VAR T=12.50", {"VAR", "T", "=", "12.50"}},
      {"separators dropped", "a.b@c:d\\e<f,g;h(i)", {"A", "B", "C", "D", "E", "F", "G", "H", "I"}},
      {"high bytes separate", "a\xF1" "b", {"A", "B"}},
      {"equals alone", "==", {"=", "="}},
      {"nothing", " . , ", {}},
  };
  for (const TokenCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Tokenize(c.text, c.separator).Items(), c.tokens);
  }
}

// At is 1-based, and both index 0 and any index past the end give an empty string.
TEST(MailTokens, AtPastTheEndIsEmpty) {
  const TMailTokens t = Tokenize("A B");
  EXPECT_EQ(t.At(1), "A");
  EXPECT_EQ(t.At(2), "B");
  EXPECT_EQ(t.At(3), "");
  EXPECT_EQ(t.At(0), "");
}

// Of 400 words, only the first 150 are kept, and Truncated reports the loss. At(150) is the last
// one kept, "W149".
TEST(MailTokens, BufferHoldsAtMost150Tokens) {
  std::string text;
  for (int i = 0; i < 400; ++i) text += "w" + std::to_string(i) + " ";
  const TMailTokens t = Tokenize(text);
  EXPECT_EQ(t.Count(), kMaxTokens);
  EXPECT_TRUE(t.Truncated());
  EXPECT_EQ(t.At(150), "W149");
  EXPECT_FALSE(Tokenize("A B").Truncated());
}

// Records each callback as "key:value" and always returns true, so the scan runs to the end of the
// line.
std::vector<std::string> Scan(const std::string& text, std::initializer_list<std::string_view> keys) {
  std::vector<std::string> seen;
  ScanKeys(Tokenize(text), keys, [&](std::string_view key, const std::string& value) {
    seen.push_back(std::string(key) + ":" + value);
    return true;
  });
  return seen;
}

TEST(MailTokens, ScanKeys) {
  EXPECT_EQ(Scan("TO NAME='Ana' EMAIL='a@x'", {"NAME", "EMAIL"}), (std::vector<std::string>{"NAME:Ana", "EMAIL:a@x"}));
  // Keys in any order and more than once; other tokens are passed over.
  EXPECT_EQ(Scan("TO junk EMAIL='1' NAME='2' EMAIL='3'", {"NAME", "EMAIL"}),
            (std::vector<std::string>{"EMAIL:1", "NAME:2", "EMAIL:3"}));
  // The token after a key is skipped unexamined.
  EXPECT_EQ(Scan("TO NAME x 'Ana'", {"NAME"}), (std::vector<std::string>{"NAME:Ana"}));
  // An empty value is applied and ends the line; so does an empty token.
  EXPECT_EQ(Scan("SUBJECT CONTENT='' CONTENT='late'", {"CONTENT"}), (std::vector<std::string>{"CONTENT:"}));
  EXPECT_EQ(Scan("SUBJECT '' CONTENT='late'", {"CONTENT"}), (std::vector<std::string>{}));
  // A key at the end of the line reads an empty value.
  EXPECT_EQ(Scan("SUBJECT CONTENT", {"CONTENT"}), (std::vector<std::string>{"CONTENT:"}));
  // A quoted key compares with its case kept.
  EXPECT_EQ(Scan("TO 'name'='x' 'NAME'='y'", {"NAME"}), (std::vector<std::string>{"NAME:y"}));
}

// Returning false from the callback stops the scan after the first FILE, so "b" is never reported.
TEST(MailTokens, ScanStopsWhenAskedTo) {
  std::vector<std::string> seen;
  ScanKeys(Tokenize("TEMPLATE FILE='a' FILE='b'"), {"FILE"}, [&](std::string_view, const std::string& value) {
    seen.push_back(value);
    return false;
  });
  EXPECT_EQ(seen, std::vector<std::string>{"a"});
}

// TrimCtl strips control bytes and blanks at both ends but keeps 0xA0. OemToAnsi maps each byte of
// oem to the byte at the same position in ansi and leaves ASCII, 0x80 and 0xFF unchanged.
TEST(MailTokens, TrimCtlAndOem) {
  EXPECT_EQ(TrimCtl("\t\x01 a b \r\n\x1f"), "a b");
  EXPECT_EQ(TrimCtl("\xA0x\xA0"), "\xA0x\xA0");
  const std::string oem = "\xA4\xA5\xA0\x82\xA1\xA2\xA3\x84\x89\x8B\x94\x81\x85\x8A\x8D\x95\x97";
  const std::string ansi = "\xF1\xD1\xE1\xE9\xED\xF3\xFA\xE4\xEB\xEF\xF6\xFC\xE0\xE8\xEC\xF2\xF9";
  EXPECT_EQ(OemToAnsi(oem), ansi);
  EXPECT_EQ(OemToAnsi("Plain \x80\xFF"), "Plain \x80\xFF");
}

}  // namespace
}  // namespace tessaly::mail
