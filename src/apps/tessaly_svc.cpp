// tessaly_svc: the server without a window, run in the foreground by systemd
// (Type=simple). SIGTERM or SIGINT stop it cleanly, SIGHUP reloads tessaly.dat.

#include <algorithm>
#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "check/check_home.hpp"
#include "common/home.hpp"
#include "common/text.hpp"
#include "server/cobol/headless_server.hpp"
#include "service/service_command.hpp"

namespace {

// Printed after each argument error, and passed to RunServiceCommand for its own errors.
constexpr const char* kUsage =
    "usage: tessaly_svc [--home DIR] [--foreground] [--max-body BYTES] [--request-timeout SECONDS]\n"
    "       tessaly_svc [--home DIR] --check [PROJECT]\n"
    "       tessaly_svc [--home DIR] [--unit-dir DIR] [--systemctl PROGRAM] /INSTALL [user [password]]\n"
    "       tessaly_svc [--unit-dir DIR] [--systemctl PROGRAM] /UNINSTALL\n"
    "       tessaly_svc --help | --version\n"
    "Runs the TESSALY web server in the foreground from its home folder;\n"
    "--foreground also writes every line of its log file to standard error, as it does\n"
    "by itself when systemd's journal reads it (JOURNAL_STREAM). --check reads\n"
    "its settings and projects (or the one named), reports every problem and its fix\n"
    "without starting the server, and ends with 0 only when nothing is wrong. /INSTALL\n"
    "and /UNINSTALL install or remove its systemd unit tessaly_web_server.service\n"
    "(default folder /etc/systemd/system).\n";

constexpr const char* kHelp =
    "Options:\n"
    "  --home DIR, --home=DIR     home folder (else $TESSALY_HOME, else this program's folder)\n"
    "  --max-body BYTES           largest request body accepted, above the settings' limit\n"
    "  --request-timeout SECONDS  time a request may take to arrive\n"
    "  --check [PROJECT]          check the settings and projects, start nothing\n"
    "  /INSTALL [user [password]] install the systemd unit; /UNINSTALL removes it\n"
    "  --unit-dir DIR             folder of the unit file (with /INSTALL, /UNINSTALL)\n"
    "  --systemctl PROGRAM        systemctl to run (with /INSTALL, /UNINSTALL)\n"
    "  -h, --help                 this help;  --version  the version\n"
    "Files (in the home folder): tessaly.dat (settings), xml/CODE.xml (projects),\n"
    "Logs/ (logs).\n"
    "Exit codes: 0 stopped cleanly or nothing wrong (--check); 1 failure or problems found;\n"
    "2 wrong arguments.\n";

std::string Help() { return std::string(kUsage) + kHelp; }

}  // namespace

int main(int argc, char** argv) {
  using namespace tessaly;
  // Static, so the pointer from help.c_str() stored in about stays valid for the whole run.
  static const std::string help = Help();
  const TProgramAbout about{"tessaly_svc", help.c_str()};
  if (const auto answered = AnswerAbout(about, argc, argv, std::cout)) return *answered;
  const CommandLine cl = ParseCommandLine(argc, argv);
  TControllerOptions options;
  bool log_to_stderr = false;
  // A service command found anywhere in the arguments takes over the run and every other option
  // goes to it; for example, "--unit-dir /tmp /INSTALL ann" becomes "/INSTALL --unit-dir /tmp
  // ann", with the others kept in order.
  if (const auto it = std::find_if(cl.args.begin(), cl.args.end(), IsServiceCommand); it != cl.args.end()) {
    // The command word first, then the options around it.
    std::vector<std::string> args{*it};
    for (auto a = cl.args.begin(); a != cl.args.end(); ++a)
      if (a != it) args.push_back(*a);
    return RunServiceCommand(args, cl.home, kUsage, std::cout, std::cerr);
  }
  // Options are read left to right, and the first one not recognised ends the run with exit code
  // 2, so a mistyped option never starts the server.
  for (std::size_t i = 0; i < cl.args.size(); ++i) {
    const std::string& arg = cl.args[i];
    std::string value;
    if (arg == "--check") {
      // At most one project may follow --check: "--check A" is accepted and "--check A B" is
      // rejected; whatever follows --check is taken as the project, even text that looks like an
      // option.
      if (i + 2 < cl.args.size()) {
        std::cerr << "tessaly_svc: --check takes at most one project\n" << kUsage;
        return 2;
      }
      // With nothing after --check, the empty string is passed as the project.
      return check::RunCheck(cl.home, i + 1 < cl.args.size() ? cl.args[i + 1] : std::string(), std::cout);
    }
    if (arg == "--foreground") {
      log_to_stderr = true;
    } else if (OptionValue("--max-body", cl.args, i, value) && ParseInt(value) && *ParseInt(value) >= 0) {
      options.body_limit = static_cast<std::uint64_t>(*ParseInt(value));  // above MaxBodySize
    } else if (OptionValue("--request-timeout", cl.args, i, value) && ParseInt(value) && *ParseInt(value) > 0) {
      options.request_timeout = std::chrono::seconds(*ParseInt(value));
    } else {
      std::cerr << "tessaly_svc: unknown argument " << arg << "\n" << kUsage;
      return 2;
    }
  }
  // Options left unset keep their defaults from TControllerOptions; Run's result becomes the exit
  // code, 0 for a clean stop and 1 for a failure.
  return THeadlessServer(cl.home, options, log_to_stderr).Run(std::cout, std::cerr);
}
