#pragma once
// Random bytes from the kernel's generator, for secrets: session keys, captcha codes.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tessaly {

/** Fills out with n random bytes. Throws std::system_error "cannot read random bytes". */
void RandomBytes(unsigned char* out, std::size_t n);

/** A source of random bytes with RandomBytes' contract (tests pass their own). */
using RandomSource = std::function<void(unsigned char* out, std::size_t n)>;

/** count characters, each drawn uniformly from alphabet (1 to 256 characters; bytes at
 *  or above the largest multiple of its size are drawn again, so no character is more
 *  likely than another). source defaults to RandomBytes. */
std::string RandomLetters(std::string_view alphabet, std::size_t count, const RandomSource& source = {});

/** The digits of random names and keys: lower-case hexadecimal. */
inline constexpr std::string_view kHexDigits = "0123456789abcdef";

/** count random lower-case hexadecimal digits (4 bits each), for names and keys. */
inline std::string RandomHex(std::size_t count) { return RandomLetters(kHexDigits, count); }

/** True when text is not empty and holds only what RandomHex draws. */
inline bool IsRandomHex(std::string_view text) noexcept {
  return !text.empty() && text.find_first_not_of(kHexDigits) == std::string_view::npos;
}

}  // namespace tessaly
