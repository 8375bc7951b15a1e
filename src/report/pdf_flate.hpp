#pragma once
// Flate (zlib deflate) for the PDF streams that are compressed.

#include <string>
#include <string_view>

namespace tessaly::report {

/** The zlib stream of data. Throws std::runtime_error "cannot compress ..." when zlib
 *  fails (out of memory). */
std::string FlateCompress(std::string_view data);

}  // namespace tessaly::report
