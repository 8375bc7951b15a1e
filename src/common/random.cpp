/*
 * Fills buffers from the kernel's getrandom and turns those bytes into letters of an alphabet,
 * dropping bytes that would make some letters likelier than others.
 */
#include "common/random.hpp"

#include <sys/random.h>

#include <stdexcept>

#include <cerrno>
#include <system_error>

namespace tessaly {

void RandomBytes(unsigned char* out, std::size_t n) {
  while (n > 0) {
    // getrandom may return fewer bytes than asked, so the loop moves on by what arrived; EINTR
    // only retries.
    const ssize_t got = ::getrandom(out, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "cannot read random bytes");
    }
    out += got;
    n -= static_cast<std::size_t>(got);
  }
}

std::string RandomLetters(std::string_view alphabet, std::size_t count, const RandomSource& source) {
  if (alphabet.empty() || alphabet.size() > 256) throw std::invalid_argument("random_letters: alphabet of 1 to 256 characters");
  // This is the largest multiple of the alphabet size not above 256. For 62 letters, 256 % 62 is
  // 8, so bytes 248 to 255 are dropped; for 16 letters every byte is kept.
  const unsigned limit = 256 - 256 % static_cast<unsigned>(alphabet.size());
  std::string out;
  out.reserve(count);
  unsigned char bytes[64];
  while (out.size() < count) {
    if (source) source(bytes, sizeof bytes);
    else RandomBytes(bytes, sizeof bytes);
    for (unsigned char b : bytes)
      if (b < limit && out.size() < count) out += alphabet[b % alphabet.size()];
  }
  return out;
}

}  // namespace tessaly
