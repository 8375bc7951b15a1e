#pragma once
// `tessaly_svc /INSTALL [user [password]]` and `tessaly_svc /UNINSTALL`: the systemd
// unit that runs the server on a home folder, written or removed. The password of
// /INSTALL is accepted for the editor's command line and never stored: systemd runs
// the unit as the user without one.

#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

/** "/INSTALL" or "/UNINSTALL", in any letter case. */
bool IsServiceCommand(const std::string& arg);

/** Carries out the command word args[0] with the rest of args: --unit-dir DIR (default
 *  /etc/systemd/system), --systemctl PROGRAM, and the words of the command. Says what
 *  was done on out, each problem on err (with usage after too many words); returns the
 *  exit code: 0 done, 1 a problem, 2 wrong use. */
int RunServiceCommand(const std::vector<std::string>& args, const std::filesystem::path& home, std::string_view usage,
                      std::ostream& out, std::ostream& err);

}  // namespace tessaly
