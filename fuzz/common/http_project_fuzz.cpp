// Project reader on arbitrary bytes: must never crash or hang; the saved form of what
// it read must read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/http_project.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tessaly::THttpProject project;
  project.ReadXml(std::string_view(reinterpret_cast<const char*>(data), size));
  tessaly::THttpProject again;
  again.ReadXml(project.ToXml());
  tessaly::THttpProject third;
  third.ReadXml(again.ToXml());
  if (third.ToXml() != again.ToXml()) std::abort();
  return 0;
}
