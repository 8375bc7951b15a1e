#include "cobol_source/runtime_presets.hpp"

#include <array>

namespace tessaly {

std::span<const RuntimePreset> RuntimePresets() {
  // The programs of other COBOL systems are started through their own run times and
  // gateway programs, which the project installs in its cobol folder. A server has no
  // console anyone watches, so every run time's output is hidden.
  static constexpr std::array<RuntimePreset, 8> kPresets = {{
      {"GnuCOBOL", "%httpdir%/cobol/cgwgnu %filevar%", 2, 1},
      {"Acucobol", "/opt/acucobol/bin/runcbl -w -c runcbl.cfg %httpdir%/cobol/cgwacu.cbx %filevar%", 2, 1},
      {"RMCOBOL", "/opt/rmcobol/runcobol %httpdir%/cobol/cgwrm5 K A=\"%filevar%\"", 2, 1},
      {"MS-COBOL 5", "%httpdir%/cobol/cgwms5 %filevar%", 2, 1},
      {"Power COBOL 3", "%httpdir%/cobol/cgwpwc3 %filevar%", 2, 1},
      {"Power COBOL 3 - 85", "%httpdir%/cobol/cgwpw85 %filevar%", 2, 1},
      {"Power COBOL 5", "%httpdir%/cobol/cgwpwc5 %filevar%", 2, 1},
      {"Power COBOL 5 - 85", "%httpdir%/cobol/cgwpwc585 %filevar%", 2, 1},
  }};
  return kPresets;
}

}  // namespace tessaly
