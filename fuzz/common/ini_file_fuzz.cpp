// INI reader on arbitrary bytes: what it wrote must read back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/ini_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tessaly::TIniFile ini;
  ini.Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  tessaly::TIniFile again;
  again.Parse(ini.ToText());
  if (again.ToText() != ini.ToText()) std::abort();
  return 0;
}
