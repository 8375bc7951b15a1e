// tessaly_svc: the server without a window, run in the foreground by systemd
// (Type=simple). SIGTERM or SIGINT stop it cleanly, SIGHUP reloads tessaly.dat.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

#include "check/check_home.hpp"
#include "common/home.hpp"
#include "common/lock_file.hpp"
#include "service/service_manager.hpp"
#include "common/text.hpp"
#include "server/cobol/cobol_engine.hpp"
#include "server/http/controller.hpp"

namespace {

constexpr const char* kUsage =
    "usage: tessaly_svc [--home DIR] [--max-body BYTES] [--request-timeout SECONDS]\n"
    "       tessaly_svc [--home DIR] --check [PROJECT]\n"
    "       tessaly_svc [--home DIR] [--unit-dir DIR] [--systemctl PROGRAM] /INSTALL [user [password]]\n"
    "       tessaly_svc [--unit-dir DIR] [--systemctl PROGRAM] /UNINSTALL\n"
    "Runs the TESSALY web server in the foreground from its home folder; --check reads\n"
    "its settings and projects (or the one named), reports every problem and its fix\n"
    "without starting the server, and ends with 0 only when nothing is wrong. /INSTALL\n"
    "and /UNINSTALL install or remove its systemd unit tessaly_web_server.service\n"
    "(default folder /etc/systemd/system).\n";

/** Clients each hold a descriptor: take every one the system allows. */
void raise_descriptor_limit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);
  }
}

/** One server per home folder: the lock lives as long as the process. */
bool lock_home(const std::filesystem::path& home) {
  static tessaly::TLockFile lock;
  if (lock.Take(home / "tessaly.lock")) return true;
  std::cerr << "tessaly_svc: " << lock.Why() << "\n";
  return false;
}

bool option_value(const std::string& arg, const std::string& name, const std::vector<std::string>& args,
                  std::size_t& i, std::string& value) {
  if (arg == name && i + 1 < args.size()) {
    value = args[++i];
    return true;
  }
  if (arg.starts_with(name + "=")) {
    value = arg.substr(name.size() + 1);
    return true;
  }
  return false;
}

/** /INSTALL and /UNINSTALL: the systemd unit that runs this program on home. The
 *  password of /INSTALL is accepted for the editor's command line and never stored:
 *  systemd runs the unit as the user without one. */
int service_command(const std::vector<std::string>& args, const std::filesystem::path& home) {
  using namespace tessaly;
  std::filesystem::path unit_dir = "/etc/systemd/system";
  std::string systemctl = "systemctl";
  std::vector<std::string> words;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string value;
    if (option_value(args[i], "--unit-dir", args, i, value)) unit_dir = value;
    else if (option_value(args[i], "--systemctl", args, i, value)) systemctl = value;
    else words.push_back(args[i]);
  }
  const bool install = iequals(words.front(), "/INSTALL");
  if ((install && words.size() > 3) || (!install && words.size() > 1)) {
    std::cerr << "tessaly_svc: too many arguments for " << words.front() << "\n" << kUsage;
    return 2;
  }
  std::vector<std::string> problems;
  try {
    if (install) {
      ServiceUnit unit;
      unit.program = std::filesystem::read_symlink("/proc/self/exe");
      unit.home = home;
      if (words.size() > 1) unit.user = words[1];
      problems = InstallService(unit, unit_dir, systemctl);
    } else {
      problems = UninstallService(unit_dir, systemctl);
    }
  } catch (const std::exception& e) {
    problems.push_back(e.what());
  }
  for (const std::string& p : problems) std::cerr << "tessaly_svc: " << p << "\n";
  if (!problems.empty()) return 1;
  std::cout << "tessaly_svc: " << kServiceUnit << (install ? " installed and enabled" : " removed") << "\n";
  return 0;
}

bool is_service_command(const std::string& arg) {
  return tessaly::iequals(arg, "/INSTALL") || tessaly::iequals(arg, "/UNINSTALL");
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tessaly;
  const CommandLine cl = parse_command_line(argc, argv);
  TControllerOptions options;
  if (const auto it = std::find_if(cl.args.begin(), cl.args.end(), is_service_command); it != cl.args.end()) {
    // The command word first, then the options around it.
    std::vector<std::string> args{*it};
    for (auto a = cl.args.begin(); a != cl.args.end(); ++a)
      if (a != it) args.push_back(*a);
    return service_command(args, cl.home);
  }
  for (std::size_t i = 0; i < cl.args.size(); ++i) {
    const std::string& arg = cl.args[i];
    std::string value;
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (arg == "--check") {
      if (i + 2 < cl.args.size()) {
        std::cerr << "tessaly_svc: --check takes at most one project\n" << kUsage;
        return 2;
      }
      return check::RunCheck(cl.home, i + 1 < cl.args.size() ? cl.args[i + 1] : std::string(), std::cout);
    }
    if (option_value(arg, "--max-body", cl.args, i, value) && parse_int(value) && *parse_int(value) >= 0) {
      options.body_limit = static_cast<std::uint64_t>(*parse_int(value));  // above MaxBodySize
    } else if (option_value(arg, "--request-timeout", cl.args, i, value) && parse_int(value) && *parse_int(value) > 0) {
      options.request_timeout = std::chrono::seconds(*parse_int(value));
    } else {
      std::cerr << "tessaly_svc: unknown argument " << arg << "\n" << kUsage;
      return 2;
    }
  }
  if (!lock_home(cl.home)) return 1;
  raise_descriptor_limit();
  std::signal(SIGPIPE, SIG_IGN);

  EventLoop loop;
  THeadlessWindow window;
  TServerController controller(loop, cl.home, window, options);
  cobol::TCobolEngine engine(controller.State(), [&loop](std::function<void()> fn) { loop.post(std::move(fn)); });
  controller.Dispatcher().SetEngine(&engine);
  loop.on_signals({SIGTERM, SIGINT}, [&](int) {
    controller.Shutdown();
    loop.stop();
  });
  loop.on_signals({SIGHUP}, [&](int) { controller.Reload("SIGHUP"); });
  try {
    controller.Initialise();
  } catch (const std::exception& e) {
    std::cerr << "tessaly_svc: " << e.what() << "\n";
    controller.Shutdown();
    return 1;
  }
  if (controller.Listening()) std::cout << "tessaly_svc: HTTP port " << controller.MainPort() << "\n";
  if (controller.HttpsListening()) std::cout << "tessaly_svc: HTTPS port " << controller.HttpsPort() << "\n";
  std::cout.flush();
  loop.run();
  return 0;
}
