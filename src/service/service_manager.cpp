#include "service/service_manager.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <stdexcept>
#include <thread>

#include "common/files.hpp"
#include "common/text.hpp"

extern char** environ;

namespace tessaly {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxOutput = 64 * 1024;

/** systemd's quoting of one word of ExecStart= (systemd.service(5), "Command lines"). */
std::string exec_word(const std::string& word) {
  std::string out = "\"";
  for (char c : word) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '%') out += '%';  // specifiers start with %
    out += c;
  }
  return out + "\"";
}

}  // namespace

CommandResult RunCommand(const std::string& program, const std::vector<std::string>& args,
                         std::chrono::milliseconds limit) {
  CommandResult result;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return result;
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);  // nothing of the caller's
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return result;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool timed_out = false;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      timed_out = n == 0;
      break;
    }
    const ssize_t got = ::read(out[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (result.output.size() < kMaxOutput)
      result.output.append(buffer, std::min<std::size_t>(static_cast<std::size_t>(got), kMaxOutput - result.output.size()));
  }
  ::close(out[0]);
  if (timed_out) ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!timed_out && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  return result;
}

SystemdServiceManager::SystemdServiceManager(Options options) : options_(std::move(options)) {
  if (!options_.sleep) options_.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
}

SystemdServiceManager::UnitState SystemdServiceManager::State() {
  UnitState state;
  const CommandResult r =
      RunCommand(options_.systemctl, {"show", "--property=LoadState,ActiveState,SubState", "--", options_.unit});
  if (r.status != 0) return state;
  for (const std::string& line : split(r.output, '\n')) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const std::string value(trim(line.substr(eq + 1)));
    if (key == "LoadState") state.load = value;
    else if (key == "ActiveState") state.active = value;
    else if (key == "SubState") state.sub = value;
  }
  return state;
}

bool SystemdServiceManager::Installed() {
  const UnitState s = State();
  return s.load == "loaded";
}

bool SystemdServiceManager::Running() {
  const UnitState s = State();
  return s.active == "active" && s.sub == "running";
}

bool SystemdServiceManager::Wait(const char* pending_state) {
  options_.sleep(options_.poll);
  for (int i = 0; i < options_.max_polls; ++i) {
    if (State().active != pending_state) return true;
    options_.sleep(options_.poll);
  }
  return false;
}

bool SystemdServiceManager::Start() {
  if (Running()) return true;
  if (RunCommand(options_.systemctl, {"start", "--no-block", "--", options_.unit}).status != 0) return false;
  Wait("activating");
  return Running();
}

bool SystemdServiceManager::Stop() {
  if (RunCommand(options_.systemctl, {"stop", "--no-block", "--", options_.unit}).status != 0) return false;
  Wait("deactivating");
  const std::string active = State().active;
  return active == "inactive" || active == "failed";
}

bool ValidUserName(const std::string& user) {
  if (user.empty() || user.size() > 32 || user.front() == '-') return false;
  for (unsigned char c : user)
    if (!(std::isalnum(c) || c == '_' || c == '-' || c == '.')) return false;
  return true;
}

std::string UnitFileText(const ServiceUnit& unit) {
  if (!unit.user.empty() && !ValidUserName(unit.user))
    throw std::invalid_argument("not a valid user name: " + unit.user);
  const std::string program = unit.program.string();
  const std::string home = unit.home.string();
  for (const std::string* p : {&program, &home})
    if (p->find_first_of("\r\n") != std::string::npos) throw std::invalid_argument("a path holds a line break");
  std::string t;
  t += "[Unit]\n";
  t += "Description=TESSALY Web Server\n";
  t += "After=network-online.target\n";
  t += "Wants=network-online.target\n\n";
  t += "[Service]\n";
  t += "Type=simple\n";
  t += "ExecStart=" + exec_word(program) + " --home " + exec_word(home) + "\n";
  t += "ExecReload=/bin/kill -HUP $MAINPID\n";
  if (!unit.user.empty()) t += "User=" + unit.user + "\n";
  t += "Restart=on-failure\n";
  t += "RestartSec=5\n\n";
  t += "[Install]\n";
  t += "WantedBy=multi-user.target\n";
  return t;
}

std::vector<std::string> InstallService(const ServiceUnit& unit, const fs::path& unit_dir,
                                        const std::string& systemctl) {
  std::vector<std::string> problems;
  const std::string text = UnitFileText(unit);
  try {
    write_file_atomic(unit_dir / kServiceUnit, text, 0644);
  } catch (const std::exception& e) {
    problems.push_back(std::string("cannot write the unit file: ") + e.what());
    return problems;
  }
  if (RunCommand(systemctl, {"daemon-reload"}).status != 0) problems.push_back("systemctl daemon-reload failed");
  if (RunCommand(systemctl, {"enable", "--", kServiceUnit}).status != 0)
    problems.push_back(std::string("systemctl enable ") + kServiceUnit + " failed");
  return problems;
}

std::vector<std::string> UninstallService(const fs::path& unit_dir, const std::string& systemctl) {
  std::vector<std::string> problems;
  const fs::path file = unit_dir / kServiceUnit;
  std::error_code ec;
  if (!fs::exists(file, ec)) return problems;
  if (RunCommand(systemctl, {"disable", "--now", "--", kServiceUnit}).status != 0)
    problems.push_back(std::string("systemctl disable ") + kServiceUnit + " failed");
  if (!fs::remove(file, ec) && ec) problems.push_back("cannot remove " + file.string() + ": " + ec.message());
  if (RunCommand(systemctl, {"daemon-reload"}).status != 0) problems.push_back("systemctl daemon-reload failed");
  return problems;
}

}  // namespace tessaly
