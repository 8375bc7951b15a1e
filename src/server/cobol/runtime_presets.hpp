#pragma once
// The run-time commands the configuration editor offers for a project.

#include <span>
#include <string_view>

namespace tessaly::cobol {

struct RuntimePreset {
  std::string_view name;
  std::string_view runtime;  ///< RUNTIME, with %httpdir% and %filevar%
  int runtime_type;          ///< RUNTIMETYPE: 0 or 1 through the shell, 2 directly
};

/** Every preset, the one for GnuCOBOL first. */
std::span<const RuntimePreset> RuntimePresets();

}  // namespace tessaly::cobol
