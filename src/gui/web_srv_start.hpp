#pragma once
// What the server window program decides before it starts its server: one program
// per home folder, and the Service setting (a running system service keeps the field).

#include <filesystem>

#include "service/service_manager.hpp"
#include "gui/single_instance.hpp"
#include "gui/window_parts.hpp"

namespace tessaly::gui {

enum class StartVerdict {
  Go,              ///< start the server with its window
  AskedFirst,      ///< another window program runs on this home and was asked to show itself
  Refused,         ///< another server (tessaly_svc) runs on this home
  ServiceRunning,  ///< Service is set and the system service runs
};

/** Takes the home folder's lock and checks the Service setting of tessaly.dat, telling
 *  the user through dialogs.message when the program must end or runs only for test. */
StartVerdict CheckStart(const std::filesystem::path& home, TSingleInstance& instance, ServiceManager& services,
                        const TWindowDialogs& dialogs);

/** The program's exit status for a verdict other than Go. */
inline int ExitCode(StartVerdict verdict) { return verdict == StartVerdict::Refused ? 1 : 0; }

}  // namespace tessaly::gui
