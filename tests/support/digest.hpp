#pragma once
// The SHA-256 of what a test sent beside what arrived: large bodies compare as digests,
// so a failure prints two short lines instead of megabytes.

#include <openssl/evp.h>

#include <string>
#include <string_view>

#include "common/text.hpp"

namespace tessaly::test {

inline std::string Sha256(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), digest, &n, EVP_sha256(), nullptr);
  return ToHex(digest, n);
}

}  // namespace tessaly::test
