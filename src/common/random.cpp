#include "common/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

namespace tessaly {

void random_bytes(unsigned char* out, std::size_t n) {
  while (n > 0) {
    const ssize_t got = ::getrandom(out, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "cannot read random bytes");
    }
    out += got;
    n -= static_cast<std::size_t>(got);
  }
}

}  // namespace tessaly
