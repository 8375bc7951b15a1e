/*
 * Checks the escaping of '<': EscapeLt doubles every '<', UnescapeLt folds each "<<" pair back to
 * one, and FindCommandLt and StartsWithCommandLt report where an unpaired '<' would open a
 * command.
 */
#include "common/lt_escape.hpp"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

TEST(LtEscape, EscapeAndUnescape) {
  struct Row {
    std::string text, escaped;
  };
  // Every '<' is doubled on its own, so "<<<" becomes six and "a<" becomes "a<<".
  const Row rows[] = {
      {"", ""},
      {"plain", "plain"},
      {"<b>Ana & \"Bo\"</b>", "<<b>Ana & \"Bo\"<</b>"},
      {"<INCLUDE '/etc/passwd'>", "<<INCLUDE '/etc/passwd'>"},
      {"<<", "<<<<"},
      {"a<", "a<<"},
      {"<<<", "<<<<<<"},
  };
  // Each escaped row must also contain no command start, so text escaped this way is never read as
  // a command.
  for (const Row& r : rows) {
    EXPECT_EQ(EscapeLt(r.text), r.escaped) << r.text;
    EXPECT_EQ(UnescapeLt(r.escaped), r.text) << r.escaped;
    EXPECT_EQ(FindCommandLt(r.escaped), std::string::npos) << "escaped text starts no command: " << r.escaped;
    EXPECT_FALSE(StartsWithCommandLt(r.escaped)) << r.escaped;
  }
}

TEST(LtEscape, WhereACommandMayStart) {
  struct Row {
    std::string text;
    std::size_t from, at;
  };
  const auto npos = std::string::npos;
  // From position from, '<' characters are taken in pairs and each pair is skipped; the first '<'
  // left without a partner is the answer. "<<<B>" skips the pair at 0 and 1 and stops at 2; "<<x<"
  // from 1 finds a lone '<' at 1, while from 0 it skips the pair and answers 3. A start past the
  // end gives npos.
  const Row rows[] = {
      {"<B>", 0, 0},        {"x<B>", 0, 1},      {"<<B>", 0, npos},   {"<<<B>", 0, 2},
      {"a<<b<c", 0, 4},     {"<<<<", 0, npos},   {"a<", 0, 1},        {"<<x<", 1, 1},
      {"<<x<", 0, 3},       {"", 0, npos},       {"abc", 0, npos},    {"<B>", 5, npos},
  };
  for (const Row& r : rows) EXPECT_EQ(FindCommandLt(r.text, r.from), r.at) << r.text << " from " << r.from;
  EXPECT_TRUE(StartsWithCommandLt("<B>"));
  // A lone "<" at the start counts even with nothing after it.
  EXPECT_TRUE(StartsWithCommandLt("<"));
  EXPECT_FALSE(StartsWithCommandLt("<<B>"));
  EXPECT_FALSE(StartsWithCommandLt("B<"));
  // A lone "<" in an unescaped text stays: only pairs are folded.
  EXPECT_EQ(UnescapeLt("a < b <<c"), "a < b <c");
}

}  // namespace
}  // namespace tessaly
