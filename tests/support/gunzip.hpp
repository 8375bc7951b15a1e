#pragma once
// Inflating a gzip or zlib answer in tests, whatever its size. Header-only: the test
// that includes it links zlib.

#include <zlib.h>

#include <string>
#include <vector>

namespace tessaly::test {

/** The inflated data; what could be inflated when the data is damaged. */
inline std::string Gunzip(const std::string& data) {
  z_stream zs{};
  inflateInit2(&zs, 15 + 32);  // gzip or zlib header, found by inflate
  std::string out;
  std::vector<char> chunk(1 << 16);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(chunk.data());
    zs.avail_out = static_cast<uInt>(chunk.size());
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(chunk.data(), chunk.size() - zs.avail_out);
  }
  inflateEnd(&zs);
  return out;
}

}  // namespace tessaly::test
