// The systemd service manager against a scripted systemctl (its answers are the
// test's table), the unit file, and tessaly_svc /INSTALL and /UNINSTALL.

#include "service/service_manager.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/temp_dir.hpp"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reads the whole file as bytes. A file that cannot be opened reads as an empty string, so Calls()
// on a systemctl that was never run returns no lines.
std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

/** A systemctl that logs its arguments to calls and answers "show" from states, one
 *  line "LoadState ActiveState SubState" per call, the last line repeating. */
class ScriptedSystemctl {
 public:
  // Writes three files into its own temporary folder: the states file with one state per line, the
  // exit code for every verb but show, and the script itself. The script finds the first two
  // through its own folder, so each instance is independent.
  explicit ScriptedSystemctl(const std::vector<std::string>& states, int rc = 0) {
    std::ofstream(dir_ / "states") << [&] {
      std::string t;
      for (const auto& s : states) t += s + "\n";
      return t;
    }();
    std::ofstream(dir_ / "rc") << rc;
    const fs::path script = dir_ / "systemctl";
    std::ofstream(script) << "#!/bin/sh\n"
                             "d=$(dirname \"$0\")\n"
                             "echo \"$*\" >> \"$d/calls\"\n"
                             "if [ \"$1\" = show ]; then\n"
                             "  line=$(head -n 1 \"$d/states\")\n"
                             "  [ \"$(wc -l < \"$d/states\")\" -gt 1 ] && sed -i 1d \"$d/states\"\n"
                             "  set -- $line\n"
                             "  printf 'LoadState=%s\\nActiveState=%s\\nSubState=%s\\n' \"$1\" \"$2\" \"$3\"\n"
                             "  exit 0\n"
                             "fi\n"
                             "exit $(cat \"$d/rc\")\n";
    // Makes the script executable; owner_all replaces the permissions, so only the owner may run
    // it.
    fs::permissions(script, fs::perms::owner_all);
  }
  std::string Path() const { return (dir_ / "systemctl").string(); }
  // Each call logged by the script is one line, its arguments joined by single spaces, such as
  // "enable -- tessaly_web_server.service". Show calls are logged too.
  std::vector<std::string> Calls() const {
    std::vector<std::string> out;
    std::istringstream in(Read(dir_ / "calls"));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  int Count(const std::string& verb) const {
    int n = 0;
    // A prefix test on the verb followed by a space. "start" counts "start x" but not "show x" or
    // "started", and a call with no arguments after the verb is never counted.
    for (const auto& c : Calls()) n += c.rfind(verb + " ", 0) == 0;
    return n;
  }
  const fs::path& Dir() const { return dir_.Path(); }

 private:
  test::TempDir dir_;
};

SystemdServiceManager Manager(const ScriptedSystemctl& ctl, std::vector<std::chrono::milliseconds>* sleeps,
                              int max_polls = 10) {
  SystemdServiceManager::Options o;
  o.systemctl = ctl.Path();
  o.max_polls = max_polls;
  // Sleeps are recorded, not slept, so the polling tests run at once and can check each requested
  // delay.
  o.sleep = [sleeps](std::chrono::milliseconds d) { sleeps->push_back(d); };
  return SystemdServiceManager(o);
}

struct StartCase {
  const char* name;
  std::vector<std::string> states;
  int max_polls;
  bool started;
  // How many "start" calls the scripted systemctl must have logged.
  int start_calls;
};

class StartTest : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartTest, PollsWhileStarting) {
  const StartCase& c = GetParam();
  ScriptedSystemctl ctl(c.states);
  std::vector<std::chrono::milliseconds> sleeps;
  auto manager = Manager(ctl, &sleeps, c.max_polls);
  EXPECT_EQ(manager.Start(), c.started);
  EXPECT_EQ(ctl.Count("start"), c.start_calls);
  for (auto d : sleeps) EXPECT_EQ(d, 1000ms);
  // A start call allows at most max_polls sleeps plus one, and each sleep must be 1000 ms.
  if (c.start_calls > 0) EXPECT_LE(static_cast<int>(sleeps.size()), c.max_polls + 1);
}

// Traces: already_running sees active running at the first show, so it never calls start.
// stuck_starting_gives_up keeps answering activating, so only its max_polls of 3 ends the wait,
// with the result false.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartTest,
    ::testing::Values(
        StartCase{"already_running", {"loaded active running"}, 10, true, 0},
        StartCase{"runs_after_two_polls",
                  {"loaded inactive dead", "loaded activating start", "loaded activating start", "loaded active running"},
                  10, true, 1},
        StartCase{"fails_while_starting", {"loaded inactive dead", "loaded activating start", "loaded failed failed"}, 10,
                  false, 1},
        StartCase{"stuck_starting_gives_up", {"loaded inactive dead", "loaded activating start"}, 3, false, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SystemdServiceManager, StopPollsWhileStopping) {
  ScriptedSystemctl ctl({"loaded deactivating stop-sigterm", "loaded deactivating stop-sigterm", "loaded inactive dead"});
  std::vector<std::chrono::milliseconds> sleeps;
  auto manager = Manager(ctl, &sleeps);
  EXPECT_TRUE(manager.Stop());
  EXPECT_EQ(ctl.Count("stop"), 1);
  // Each of the two deactivating answers should cost one sleep before inactive dead arrives.
  EXPECT_GE(sleeps.size(), 2u);
}

TEST(SystemdServiceManager, StopRefusedBySystemctl) {
  // An exit code of 5 fails the stop verb. The test expects false and no polling sleep afterwards.
  ScriptedSystemctl ctl({"loaded active running"}, 5);
  std::vector<std::chrono::milliseconds> sleeps;
  EXPECT_FALSE(Manager(ctl, &sleeps).Stop());
  EXPECT_TRUE(sleeps.empty());
}

TEST(SystemdServiceManager, InstalledAndRunningFromTheUnitState) {
  struct Row {
    const char* state;
    bool installed, running;
  } rows[] = {{"not-found inactive dead", false, false},
              {"loaded inactive dead", true, false},
              {"loaded active running", true, true},
              {"loaded active exited", true, false}};
  for (const Row& r : rows) {
    ScriptedSystemctl ctl({r.state});
    std::vector<std::chrono::milliseconds> sleeps;
    auto manager = Manager(ctl, &sleeps);
    EXPECT_EQ(manager.Installed(), r.installed) << r.state;
    EXPECT_EQ(manager.Running(), r.running) << r.state;
  }
}

TEST(SystemdServiceManager, MissingSystemctlMeansNotInstalled) {
  SystemdServiceManager::Options o;
  o.systemctl = "/nonexistent/systemctl";
  o.sleep = [](std::chrono::milliseconds) {};
  SystemdServiceManager manager(o);
  EXPECT_FALSE(manager.Installed());
  EXPECT_FALSE(manager.Running());
  EXPECT_FALSE(manager.Start());
}

TEST(SystemdServiceManager, RealSystemctlWhereSystemdRuns) {
  // Runs only where PID 1 is systemd. The default options then use the system's own systemctl.
  if (Read("/proc/1/comm") != "systemd\n") GTEST_SKIP() << "systemd is not PID 1 here";
  SystemdServiceManager manager;
  EXPECT_FALSE(manager.State().load.empty());
}

TEST(UnitFile, QuotesPathsAndNamesTheUser) {
  ServiceUnit unit{"/opt/tes saly/tessaly_svc", "/srv/100% \"home\"", "www-data"};
  const std::string text = UnitFileText(unit);
  // The program path with a space is quoted. Inside the quoted home path, % doubles to %% and each
  // " becomes \".
  EXPECT_NE(text.find("ExecStart=\"/opt/tes saly/tessaly_svc\" --home \"/srv/100%% \\\"home\\\"\"\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\nUser=www-data\n"), std::string::npos);
  EXPECT_NE(text.find("WantedBy=multi-user.target"), std::string::npos);
  // The server's log lines reach journalctl through standard error: the default.
  EXPECT_EQ(text.find("StandardError="), std::string::npos) << text;
  unit.user.clear();
  // An empty user leaves out the User= line entirely.
  EXPECT_EQ(UnitFileText(unit).find("User="), std::string::npos);
}

TEST(UnitFile, RefusesWhatWouldChangeTheUnit) {
  // Each of these names is refused with invalid_argument: a newline, a leading dash, a space, a
  // semicolon and an equals sign. A newline in the program path is refused as well.
  for (const char* user : {"bad\nExecStartPre=/bin/rm", "-rf", "a b", "root;x", "x=y"})
    EXPECT_THROW(UnitFileText({"/usr/bin/tessaly_svc", "/srv", user}), std::invalid_argument) << user;
  EXPECT_THROW(UnitFileText({"/usr/bin/tessaly_svc\nUser=root", "/srv", ""}), std::invalid_argument);
  // Dots, underscores and digits are accepted in a user name.
  EXPECT_TRUE(ValidUserName("tessaly.web_1"));
}

// The real tessaly_svc with the scripted systemctl.
class SvcInstall : public ::testing::Test {
 protected:
  CommandResult Svc(std::vector<std::string> args) {
    // The shell runs the program as $0 with 2>&1, so its standard error lands in the captured
    // output.
    std::vector<std::string> all{"-c", "exec \"$0\" \"$@\" 2>&1", std::string(TESSALY_PROGRAM_DIR) + "/tessaly_svc",
                                 "--home", home_.Path().string(), "--unit-dir", units_.Path().string(),
                                 "--systemctl", ctl_.Path()};
    all.insert(all.end(), args.begin(), args.end());
    return RunCommand("/bin/sh", all);
  }
  fs::path Unit() const { return units_ / kServiceUnit; }

  test::TempDir home_, units_;
  // Answers every show with inactive dead and exits 0 for every other verb.
  ScriptedSystemctl ctl_{{"loaded inactive dead"}};
};

TEST_F(SvcInstall, InstallWritesAndEnablesUninstallRemoves) {
  const CommandResult r = Svc({"/INSTALL", "tessaly", "pa55word"});
  ASSERT_EQ(r.status, 0) << r.output;
  const std::string unit = Read(Unit());
  EXPECT_NE(unit.find("--home \"" + home_.Path().string() + "\""), std::string::npos) << unit;
  EXPECT_NE(unit.find("\nUser=tessaly\n"), std::string::npos);
  EXPECT_EQ(unit.find("pa55word"), std::string::npos);  // never stored
  // A password on the command line must not reach the unit file. Install makes exactly these two
  // calls, in this order.
  EXPECT_EQ(ctl_.Calls(), (std::vector<std::string>{"daemon-reload", "enable -- tessaly_web_server.service"}));

  // The command word is written in lower case here and must still be accepted.
  const CommandResult u = Svc({"/uninstall"});
  ASSERT_EQ(u.status, 0) << u.output;
  EXPECT_FALSE(fs::exists(Unit()));
  const auto calls = ctl_.Calls();
  // The calls file keeps growing across both runs, so the uninstall's calls are entries 2 and 3.
  // Four entries in total means neither run asked for show.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[2], "disable --now -- tessaly_web_server.service");
  EXPECT_EQ(calls[3], "daemon-reload");
}

TEST_F(SvcInstall, InstallWithoutUserLeavesUserOut) {
  ASSERT_EQ(Svc({"/INSTALL"}).status, 0);
  EXPECT_EQ(Read(Unit()).find("User="), std::string::npos);
}

TEST_F(SvcInstall, BadUserWritesNothing) {
  // The user name is checked before anything is written or run: exit 1, no unit file, no systemctl
  // call.
  const CommandResult r = Svc({"/INSTALL", "bad user", "x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("not a valid user name"), std::string::npos) << r.output;
  EXPECT_FALSE(fs::exists(Unit()));
  EXPECT_TRUE(ctl_.Calls().empty());
}

TEST_F(SvcInstall, FailingSystemctlIsReported) {
  ScriptedSystemctl failing({"loaded inactive dead"}, 1);
  // Built by hand because Svc always passes the fixture's ctl_. Here every verb but show exits 1.
  std::vector<std::string> all{"-c", "exec \"$0\" \"$@\" 2>&1", std::string(TESSALY_PROGRAM_DIR) + "/tessaly_svc",
                               "--home", home_.Path().string(), "--unit-dir", units_.Path().string(),
                               "--systemctl", failing.Path(), "/INSTALL"};
  const CommandResult r = RunCommand("/bin/sh", all);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("systemctl enable tessaly_web_server.service failed"), std::string::npos) << r.output;
}

TEST_F(SvcInstall, UninstallWhenNotInstalledIsQuiet) {
  // With no unit file present, uninstall exits 0 without running systemctl.
  EXPECT_EQ(Svc({"/UNINSTALL"}).status, 0);
  EXPECT_TRUE(ctl_.Calls().empty());
}

TEST_F(SvcInstall, UnknownCommandWordsAreRefused) {
  // Extra words exit with 2. /INSTALL takes at most a user and a password.
  EXPECT_EQ(Svc({"/UNINSTALL", "extra"}).status, 2);
  EXPECT_EQ(Svc({"/INSTALL", "a", "b", "c"}).status, 2);
}

}  // namespace
}  // namespace tessaly
