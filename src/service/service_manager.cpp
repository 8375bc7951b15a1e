/*
 * Controls the server's systemd unit through the systemctl program. RunCommand runs one child with
 * captured, size-capped output. SystemdServiceManager reads the unit's states with systemctl show
 * and polls them after non-blocking start and stop requests. The free functions write, enable,
 * disable and remove the unit file, and every call naming a unit puts "--" before it so the name
 * cannot be read as an option.
 */
#include "service/service_manager.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "common/child_process.hpp"
#include "common/files.hpp"
#include "common/text.hpp"

namespace tessaly {

namespace fs = std::filesystem;

namespace {

// Cap on the captured output of one command, passed to RunChild.
constexpr std::size_t kMaxOutput = 64 * 1024;

/** systemd's quoting of one word of ExecStart= (systemd.service(5), "Command lines"). */
std::string ExecWord(const std::string& word) {
  std::string out = "\"";
  for (char c : word) {
    if (c == '"' || c == '\\') out += '\\';
    // Doubled, so "/opt/a%b" is written as "/opt/a%%b" inside the quotes and systemd expands no
    // specifier.
    if (c == '%') out += '%';  // specifiers start with %
    out += c;
  }
  return out + "\"";
}

}  // namespace

CommandResult RunCommand(const std::string& program, const std::vector<std::string>& args,
                         std::chrono::milliseconds limit) {
  ChildSpec launch;
  launch.command = program;
  // The program name is repeated as the first word, the usual zero entry of an argument vector.
  launch.words = {program};
  launch.words.insert(launch.words.end(), args.begin(), args.end());
  launch.output = ChildOutput::Capture;
  CommandResult result;
  try {
    ChildEnd end = RunChild(launch, limit, kMaxOutput);
    result.output = std::move(end.output);
    // Without an exit code, or when the child cannot be started, status keeps its initial value.
    if (end.exit_code) result.status = *end.exit_code;
  } catch (const std::system_error&) {
    // Not started: status -1.
  }
  return result;
}

SystemdServiceManager::SystemdServiceManager(Options options) : options_(std::move(options)) {
  // A default sleep makes options_.sleep always callable in Wait; a supplied one is kept.
  if (!options_.sleep) options_.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
}

SystemdServiceManager::UnitState SystemdServiceManager::State() {
  UnitState state;
  const CommandResult r =
      RunCommand(options_.systemctl, {"show", "--property=LoadState,ActiveState,SubState", "--", options_.unit});
  // On a failed show every field stays empty, so Installed and Running both answer false.
  if (r.status != 0) return state;
  for (const std::string& line : Split(r.output, '\n')) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const std::string value(Trim(line.substr(eq + 1)));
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
  // Sleeps once before the first poll so systemd has time to enter pending_state; with max_polls N
  // there are at most N + 1 sleeps.
  options_.sleep(options_.poll);
  for (int i = 0; i < options_.max_polls; ++i) {
    // True as soon as ActiveState differs; false means the unit was still in pending_state after
    // every poll.
    if (State().active != pending_state) return true;
    options_.sleep(options_.poll);
  }
  return false;
}

bool SystemdServiceManager::Start() {
  if (Running()) return true;
  // --no-block returns without waiting for the job; Wait's answer is ignored because the final
  // Running check decides.
  if (RunCommand(options_.systemctl, {"start", "--no-block", "--", options_.unit}).status != 0) return false;
  Wait("activating");
  return Running();
}

bool SystemdServiceManager::Stop() {
  if (RunCommand(options_.systemctl, {"stop", "--no-block", "--", options_.unit}).status != 0) return false;
  Wait("deactivating");
  const std::string active = State().active;
  // "failed" also counts as stopped, since the unit no longer runs.
  return active == "inactive" || active == "failed";
}

bool ValidUserName(const std::string& user) {
  // Allows 1 to 32 bytes of letters, digits, "_", "-" and ".", not starting with "-"; the name
  // goes into User= unquoted.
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
  t += "ExecStart=" + ExecWord(program) + " --home " + ExecWord(home) + "\n";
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
  // Throws for a bad user name or path before anything is written.
  const std::string text = UnitFileText(unit);
  try {
    WriteFileAtomic(unit_dir / kServiceUnit, text, 0644);
  } catch (const std::exception& e) {
    problems.push_back(std::string("cannot write the unit file: ") + e.what());
    // When the file cannot be written, systemctl is not run at all.
    return problems;
  }
  // daemon-reload comes first so enable sees the new file; both run even if the first fails, and
  // each failure is reported.
  if (RunCommand(systemctl, {"daemon-reload"}).status != 0) problems.push_back("systemctl daemon-reload failed");
  if (RunCommand(systemctl, {"enable", "--", kServiceUnit}).status != 0)
    problems.push_back(std::string("systemctl enable ") + kServiceUnit + " failed");
  return problems;
}

std::vector<std::string> UninstallService(const fs::path& unit_dir, const std::string& systemctl) {
  std::vector<std::string> problems;
  const fs::path file = unit_dir / kServiceUnit;
  std::error_code ec;
  // No unit file means nothing to undo, so systemctl is not run.
  if (!fs::exists(file, ec)) return problems;
  // --now also stops the running unit before its file is removed.
  if (RunCommand(systemctl, {"disable", "--now", "--", kServiceUnit}).status != 0)
    problems.push_back(std::string("systemctl disable ") + kServiceUnit + " failed");
  // A file already gone makes remove return false without an error code, which is not reported.
  if (!fs::remove(file, ec) && ec) problems.push_back("cannot remove " + file.string() + ": " + ec.message());
  // Reloaded after the removal so systemd drops the unit it had loaded.
  if (RunCommand(systemctl, {"daemon-reload"}).status != 0) problems.push_back("systemctl daemon-reload failed");
  return problems;
}

}  // namespace tessaly
