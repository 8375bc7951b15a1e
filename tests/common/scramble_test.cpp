/*
 * Checks that ScrambleText and UnscrambleText undo each other and keep the length, that characters
 * outside the scrambled alphabet stay where they are, and that the stored form depends on position
 * and is pinned to one fixed value.
 */
#include "common/scramble.hpp"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

TEST(Scramble, RoundTripsEveryKindOfText) {
  // The cases include non-ASCII bytes and a long run of one letter; the round trip must hold for
  // all of them.
  const char* cases[] = {"", "a", "secret", "P@ss w0rd!", "ÄÖÜ\xE9\x80", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"};
  for (const char* c : cases) {
    EXPECT_EQ(UnscrambleText(ScrambleText(c)), c) << c;
    EXPECT_EQ(ScrambleText(c).size(), std::string(c).size()) << c;
  }
}

TEST(Scramble, KeepsCharactersOutsideTheAlphabetInPlace) {
  const std::string stored = ScrambleText("a-b_c d!");
  EXPECT_EQ(stored[1], '-');
  EXPECT_EQ(stored[3], '_');
  EXPECT_EQ(stored[5], ' ');
  EXPECT_EQ(stored[7], '!');
}

// Two equal letters must come out different, so the mapping depends on where a character stands
// and not only on which it is.
TEST(Scramble, SameLetterAtTwoPositionsGivesDifferentStoredLetters) {
  const std::string stored = ScrambleText("aa");
  EXPECT_NE(stored[0], stored[1]);
  EXPECT_NE(ScrambleText("secret"), "secret");
}

TEST(Scramble, FormIsFixedAcrossPrograms) {
  // Stored files from every program must keep reading: pin the permutation.
  EXPECT_EQ(ScrambleText("Aa0"), "PWo");
}

}  // namespace
}  // namespace tessaly
