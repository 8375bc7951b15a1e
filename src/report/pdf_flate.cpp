/*
 * Compresses a buffer into a zlib stream in one call, sizing the output with compressBound so
 * compress2 has room, then trimming it to the length written.
 */
#include "report/pdf_flate.hpp"

#include <stdexcept>
#include <zlib.h>

namespace tessaly::report {

std::string FlateCompress(std::string_view data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  int rc = compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                     reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()),
                     Z_DEFAULT_COMPRESSION);
  if (rc != Z_OK) throw std::runtime_error("cannot compress a PDF stream");
  out.resize(size);
  return out;
}

}  // namespace tessaly::report
