#include "common/random.hpp"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

namespace tessaly {
namespace {

// Every byte value once per 256 draws: an unbiased draw gives every letter equally often.
RandomSource EveryByteInTurn() {
  return [next = 0u](unsigned char* out, std::size_t n) mutable {
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<unsigned char>(next++ % 256);
  };
}

TEST(RandomLetters, EveryLetterEquallyLikely) {
  struct Row {
    std::string_view alphabet;
    std::size_t per_cycle;  ///< how often each letter comes in 256 bytes
  };
  for (const Row& row : {Row{"ABCDEFGHIJKLMNOPQRSTUVWXYZ123456789", 7}, Row{"KbQxRmTfWzhNcVjPsLdYgAtEuHkBnM", 8},
                         Row{"ab", 128}}) {
    const std::size_t cycles = 3;
    const std::string s = RandomLetters(row.alphabet, row.per_cycle * row.alphabet.size() * cycles, EveryByteInTurn());
    std::map<char, std::size_t> counts;
    for (char c : s) ++counts[c];
    ASSERT_EQ(counts.size(), row.alphabet.size()) << row.alphabet;
    for (const auto& [c, n] : counts) EXPECT_EQ(n, row.per_cycle * cycles) << row.alphabet << " " << c;
  }
}

TEST(RandomLetters, FromTheKernelAndWrongCalls) {
  const std::string a = RandomLetters("xyz", 64);
  const std::string b = RandomLetters("xyz", 64);
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("xyz"), std::string::npos);
  EXPECT_NE(a, b);  // 3^64 codes: equal only if the generator is broken
  EXPECT_EQ(RandomLetters("abc", 0), "");
  EXPECT_THROW(RandomLetters("", 4), std::invalid_argument);
  EXPECT_THROW(RandomLetters(std::string(257, 'a'), 4), std::invalid_argument);
}

}  // namespace
}  // namespace tessaly
