#pragma once
// Random bytes from the kernel's generator, for secrets: session keys, captcha codes.

#include <cstddef>

namespace tessaly {

/** Fills out with n random bytes. Throws std::system_error "cannot read random bytes". */
void random_bytes(unsigned char* out, std::size_t n);

}  // namespace tessaly
