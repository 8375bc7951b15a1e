// Configuration reader on arbitrary bytes: must never crash, hang or leak; what it
// read must survive a save and a second read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/config_server.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tessaly::TConfigServer cfg;
  cfg.ReadXml(std::string_view(reinterpret_cast<const char*>(data), size));
  tessaly::TConfigServer again;
  again.ReadXml(cfg.ToXml());
  // Values whose inner blanks the reader normalises cannot round-trip exactly; the
  // saved form of the reread object must however be stable.
  tessaly::TConfigServer third;
  third.ReadXml(again.ToXml());
  if (third.ToXml() != again.ToXml()) std::abort();
  return 0;
}
