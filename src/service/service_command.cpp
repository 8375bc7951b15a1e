/*
 * Carries out the /INSTALL and /UNINSTALL command words of tessaly_svc. It takes the --unit-dir
 * and --systemctl options out of the arguments and checks how many words remain. It then hands the
 * work to InstallService or UninstallService, turning their problem lists and any exception into
 * messages and an exit code.
 */
#include "service/service_command.hpp"

#include <exception>

#include "common/home.hpp"
#include "common/text.hpp"
#include "service/service_manager.hpp"

namespace tessaly {

bool IsServiceCommand(const std::string& arg) { return IEquals(arg, "/INSTALL") || IEquals(arg, "/UNINSTALL"); }

int RunServiceCommand(const std::vector<std::string>& args, const std::filesystem::path& home, std::string_view usage,
                      std::ostream& out, std::ostream& err) {
  std::filesystem::path unit_dir = "/etc/systemd/system";
  std::string systemctl = "systemctl";
  std::vector<std::string> words;
  // Option words are taken out wherever they appear; everything else, starting with the command
  // word, goes to words.
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string value;
    if (OptionValue("--unit-dir", args, i, value)) unit_dir = value;
    else if (OptionValue("--systemctl", args, i, value)) systemctl = value;
    else words.push_back(args[i]);
  }
  const bool install = IEquals(words.front(), "/INSTALL");
  // /INSTALL allows the command, a user and a password; words[2], the password, is never read.
  if ((install && words.size() > 3) || (!install && words.size() > 1)) {
    err << "tessaly_svc: too many arguments for " << words.front() << "\n" << usage;
    return 2;
  }
  std::vector<std::string> problems;
  try {
    if (install) {
      ServiceUnit unit;
      // The running executable's own path, so the unit starts this same binary.
      unit.program = std::filesystem::read_symlink("/proc/self/exe");
      unit.home = home;
      if (words.size() > 1) unit.user = words[1];
      problems = InstallService(unit, unit_dir, systemctl);
    } else {
      problems = UninstallService(unit_dir, systemctl);
    }
  } catch (const std::exception& e) {
    // An invalid user name thrown by UnitFileText, or a failed read_symlink, ends up here and
    // gives exit code 1.
    problems.push_back(e.what());
  }
  for (const std::string& p : problems) err << "tessaly_svc: " << p << "\n";
  if (!problems.empty()) return 1;
  out << "tessaly_svc: " << kServiceUnit << (install ? " installed and enabled" : " removed") << "\n";
  return 0;
}

}  // namespace tessaly
