#include "common/scramble.hpp"

#include <algorithm>
#include <array>

namespace tessaly {

namespace {

constexpr std::string_view kPlain = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// A fixed permutation of kPlain; every program must use this same one.
constexpr std::string_view kScrambled = "PEuiY0sbVXQ9GlD7RkfHFLgZBvpWONU81JCjxzM4nySqc3er6Ihmt2oaAT5Kdw";
static_assert(kPlain.size() == 62 && kScrambled.size() == 62);

// Position of c in the plain alphabet, or -1.
int PlainIndex(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return 26 + (c - 'a');
  if (c >= '0' && c <= '9') return 52 + (c - '0');
  return -1;
}

std::string Transform(std::string_view input, bool scramble) {
  // The scrambled alphabet rotates left by one after every character; instead of
  // moving it, keep its current start offset.
  std::array<int, 256> scrambled_pos{};
  scrambled_pos.fill(-1);
  for (std::size_t i = 0; i < kScrambled.size(); ++i)
    scrambled_pos[static_cast<unsigned char>(kScrambled[i])] = static_cast<int>(i);

  std::string out(input.size(), '\0');
  std::size_t offset = 0;
  for (std::size_t i = 0; i < input.size(); ++i) {
    char c = input[i];
    out[i] = c;
    if (scramble) {
      if (int p = PlainIndex(c); p >= 0) out[i] = kScrambled[(offset + static_cast<std::size_t>(p)) % 62];
    } else {
      if (int s = scrambled_pos[static_cast<unsigned char>(c)]; s >= 0) {
        std::size_t p = (static_cast<std::size_t>(s) + 62 - offset) % 62;
        out[i] = kPlain[p];
      }
    }
    offset = (offset + 1) % 62;
  }
  return out;
}

}  // namespace

std::string ScrambleText(std::string_view plain) { return Transform(plain, true); }
std::string UnscrambleText(std::string_view stored) { return Transform(stored, false); }

}  // namespace tessaly
