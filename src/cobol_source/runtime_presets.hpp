#pragma once
// The run-time commands the configuration editor offers for a project, and the values
// a project made without them starts from.

#include <span>
#include <string_view>

namespace tessaly {

struct RuntimePreset {
  std::string_view name;
  std::string_view runtime;  ///< RUNTIME, with %httpdir% and %filevar%
  int runtime_type;          ///< RUNTIMETYPE: 0 or 1 through the shell, 2 directly
  int process_show;          ///< PROCESSSHOW: 0 the run time's output is shown, 1 hidden
};

/** Every preset, the one for GnuCOBOL first. */
std::span<const RuntimePreset> RuntimePresets();

}  // namespace tessaly
