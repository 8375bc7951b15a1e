#pragma once
// Random bytes from the kernel's generator, for secrets: session keys, captcha codes.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tessaly {

/** Fills out with n random bytes. Throws std::system_error "cannot read random bytes". */
void RandomBytes(unsigned char* out, std::size_t n);

/** A source of random bytes with random_bytes' contract (tests pass their own). */
using RandomSource = std::function<void(unsigned char* out, std::size_t n)>;

/** count characters, each drawn uniformly from alphabet (1 to 256 characters; bytes at
 *  or above the largest multiple of its size are drawn again, so no character is more
 *  likely than another). source defaults to random_bytes. */
std::string RandomLetters(std::string_view alphabet, std::size_t count, const RandomSource& source = {});

}  // namespace tessaly
