// Warm gateways end to end: the real tessaly_svc keeps GnuCOBOL gateways in their
// serving mode; they are killed, stopped, replaced, fed rebuilt modules and resident
// programs while real clients ask for pages.
#include "server/cobol/warm_pool.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <future>
#include <thread>

#include "server/cobol/engine_fixture.hpp"

namespace tessaly::cobol {
namespace {

using namespace std::chrono_literals;

const std::string kSleep = std::string(kEcho) + "&name=SLEEP";

/** A request that waits for its answer on a connection of its own, at most
 *  patience_ms of silence. */
std::future<test::Response> Ask(int port, const std::string& target, int patience_ms = 5000) {
  return std::async(std::launch::async, [port, target, patience_ms] {
    return test::Request(port, "GET", target, {}, {}, false, {}, patience_ms);
  });
}

// Killing every warm gateway while programs run in their children: those requests end
// as aborted runs do (the connection closes, nothing is answered), nothing is left
// running or on disk, and the next requests are served by new gateways.
TEST_F(CobolEngine, KillingTheWarmGatewaysEndsTheirRunsAndNewOnesServe) {
  Start(Options::Limits(20));
  ASSERT_EQ(Get(std::string(kEcho) + "&name=first").status, 200);
  const std::vector<pid_t> before = GatewayPids();
  ASSERT_FALSE(before.empty());
  std::vector<std::future<test::Response>> sleeping;
  for (int i = 0; i < 3; ++i) sleeping.push_back(Ask(Port(), kSleep));
  ASSERT_TRUE(WaitFor([&] { return ProgramsRunning() >= 3; }, 10s));
  for (pid_t pid : before) ::kill(pid, SIGKILL);
  for (auto& f : sleeping) {
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(f.get().status, 0);
  }
  EXPECT_TRUE(WaitFor([&] { return ProgramsRunning() == 0; }, 5s));
  for (int i = 0; i < 5; ++i) {
    auto res = Get(std::string(kEcho) + "&name=after" + std::to_string(i));
    EXPECT_NE(res.body.find("NAME=[after" + std::to_string(i) + "]"), std::string::npos) << res.body;
  }
  const std::vector<pid_t> after = GatewayPids();
  EXPECT_FALSE(after.empty());
  for (pid_t pid : after) EXPECT_EQ(std::count(before.begin(), before.end(), pid), 0) << pid;
  EXPECT_TRUE(WaitFor([&] { return WorkFiles().empty(); }, 5s)) << testing::PrintToString(WorkFiles());
}

// A gateway that stops answering (stopped by a signal) is replaced, and the requests
// sent to it meanwhile are run all the same.
TEST_F(CobolEngine, AGatewayThatStopsAnsweringIsReplacedAndLosesNoRequest) {
  Start();
  ASSERT_EQ(Get(std::string(kEcho) + "&name=first").status, 200);
  const std::vector<pid_t> stopped = GatewayPids();
  ASSERT_FALSE(stopped.empty());
  for (pid_t pid : stopped) ::kill(pid, SIGSTOP);
  std::vector<std::future<test::Response>> asked;
  // They wait for the gateway to be found silent (seconds), then for their programs.
  for (int i = 0; i < 4; ++i)
    asked.push_back(Ask(Port(), std::string(kEcho) + "&name=during" + std::to_string(i), 30000));
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(asked[static_cast<std::size_t>(i)].wait_for(30s), std::future_status::ready) << i;
    auto res = asked[static_cast<std::size_t>(i)].get();
    EXPECT_NE(res.body.find("NAME=[during" + std::to_string(i) + "]"), std::string::npos) << i << ": " << res.body;
  }
  // The stopped ones were killed, not left behind.
  EXPECT_TRUE(WaitFor(
      [&] {
        const auto now = GatewayPids();
        return std::none_of(stopped.begin(), stopped.end(),
                            [&](pid_t p) { return std::count(now.begin(), now.end(), p) > 0; });
      },
      10s));
  EXPECT_NE(Get(std::string(kEcho) + "&name=after").body.find("NAME=[after]"), std::string::npos);
}

// Stopping the server ends every gateway, its waiting child and the programs running.
TEST_F(CobolEngine, StoppingTheServerLeavesNoGatewayOrProgram) {
  for (RunMode mode : {RunMode::Warm, RunMode::Resident}) {
    Options o = Options::Limits(30);
    o.mode = mode;
    WriteHome(dir_, o);
    svc_.emplace(home_);
    ASSERT_EQ(Get(std::string(kEcho) + "&name=first").status, 200);
    std::vector<std::future<test::Response>> sleeping;
    for (int i = 0; i < 2; ++i) sleeping.push_back(Ask(Port(), kSleep));
    ASSERT_TRUE(WaitFor([&] { return ProgramsRunning() >= 2; }, 10s));
    svc_.reset();  // SIGTERM
    EXPECT_TRUE(WaitFor([&] { return ProcessesOfHome() == 0; }, 5s)) << ProcessesOfHome();
    for (auto& f : sleeping) f.wait();
    fs::remove_all(home_ / "xml");
    fs::remove(home_ / "cobol");
  }
}

// A program run by warm gateways sees the same files and variables as a spawned one,
// and never what an earlier run left in memory or open.
class WarmGateway : public CobolEngineModes {
 protected:
  /** A working folder of the test's own, holding copies of the test modules. */
  fs::path AppFolder() {
    const fs::path app = dir_ / "app";
    fs::create_directories(app);
    for (const char* name : {"webecho.so", "version.so", "counter.so"})
      fs::copy_file(fs::path(TESSALY_TEST_MODULES) / name, app / name, fs::copy_options::overwrite_existing);
    return app;
  }
};

// A module rebuilt while the server runs (the linker writes a new file in its place)
// is the one the next request calls; one deleted gives the usual error.
TEST_P(WarmGateway, ARebuiltModuleIsCalledOnTheNextRequest) {
  const fs::path app = AppFolder();
  Start(Options::Directory(app.string()));
  const std::string target = "/cobapp?ProID=TESTS&prog=version";
  for (int i = 0; i < 3; ++i) EXPECT_NE(Get(target).body.find("VERSION=1"), std::string::npos);
  fs::copy_file(fs::path(TESSALY_TEST_VERSIONS) / "version.so", app / "version.so.new");
  fs::rename(app / "version.so.new", app / "version.so");
  for (int i = 0; i < 3; ++i) {
    auto res = Get(target);
    EXPECT_NE(res.body.find("VERSION=2"), std::string::npos) << i << ": " << res.body;
  }
  fs::remove(app / "version.so");
  auto res = Get(target);
  EXPECT_EQ(res.body.find("VERSION="), std::string::npos) << res.body;
  EXPECT_TRUE(WaitFor([&] { return WorkFiles().empty(); }, 5s)) << testing::PrintToString(WorkFiles());
}

// WORKING-STORAGE starts fresh and a file left open can be opened again, on every
// request, also when the requests come at once.
TEST_P(WarmGateway, NoRunSeesWhatAnEarlierOneLeft) {
  Start(Options::Directory(AppFolder().string()));
  const std::string target = "/cobapp?ProID=TESTS&prog=counter";
  for (int i = 0; i < 5; ++i) {
    auto res = Get(target);
    EXPECT_NE(res.body.find("COUNT=0001 FS=00"), std::string::npos) << i << ": " << res.body;
  }
  std::vector<std::future<test::Response>> asked;
  for (int i = 0; i < 20; ++i) asked.push_back(Ask(Port(), target));
  for (auto& f : asked) {
    auto res = f.get();
    EXPECT_NE(res.body.find("COUNT=0001"), std::string::npos) << res.body;
  }
}

// STOP RUN ends a resident program's gateway: the run is answered as a spawned
// program's would be, and the next request is served by a new gateway.
TEST_P(WarmGateway, AProgramThatStopsTheRunIsAnsweredAndTheNextRequestServed) {
  Start(Options::Directory(AppFolder().string()));
  const std::string target = "/cobapp?ProID=TESTS&prog=counter";
  for (int i = 0; i < 3; ++i) {
    auto res = Get(target + "&name=STOP");
    EXPECT_EQ(res.status, 200);
    EXPECT_NE(res.body.find("COUNT=0001 FS=00"), std::string::npos) << i << ": " << res.body;
    res = Get(target + "&name=go");
    EXPECT_NE(res.body.find("COUNT=0001 FS=00"), std::string::npos) << i << ": " << res.body;
  }
  EXPECT_TRUE(WaitFor([&] { return ProgramsRunning() == 0; }, 5s));
}

// The pool on its own, in this process: runs end on their descriptor with the wait
// status the program left, a resident STOP RUN included.
class WarmPoolRuns : public testing::Test {
 protected:
  /** A variable file for the counter program, asking for name. */
  TWarmFacts Facts(const std::string& name, bool resident) {
    const fs::path var = dir_ / ("run" + std::to_string(++runs_) + ".var");
    report_ = dir_ / ("run" + std::to_string(runs_) + ".lis");
    WriteFileAtomic(var, "TESTS\r\ncounter\r\n" + report_.string() + "\r\n0010" + name + "\r\n");
    TWarmFacts facts;
    facts.var_file = var;
    facts.working_directory = app_;
    facts.environment = {{"COB_VARS", var.filename().string()}, {"COB_VARS_PATH", var.string()}};
    facts.resident = resident;
    facts.spawn.command = gateway_.string() + " " + var.string();
    facts.spawn.working_directory = app_;
    return facts;
  }
  /** Waits for the run's end (10 s at most). */
  static std::optional<RunOutcome> End(TRunChild& child) {
    pollfd p{child.Fd(), POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) return std::nullopt;
    return child.TryEnd();
  }

  test::TempDir dir_;
  fs::path app_ = [this] {
    fs::create_directories(dir_ / "app");
    fs::copy_file(fs::path(TESSALY_TEST_MODULES) / "counter.so", dir_ / "app" / "counter.so");
    return dir_ / "app";
  }();
  fs::path gateway_ = fs::path(TESSALY_PROGRAM_DIR) / "cobol" / "cgwgnu";
  fs::path report_;
  int runs_ = 0;
};

TEST_F(WarmPoolRuns, RunsEndWithTheirProgramsStatus) {
  TWarmPool pool(gateway_);
  EXPECT_EQ(pool.Start(Facts("x", false)), nullptr);  // no gateways kept yet: the caller spawns
  pool.SetSize(1);
  struct Row { const char* name; bool resident; int exit_code; };
  for (const Row& r : {Row{"go", false, 0}, Row{"STOP", false, 5}, Row{"go", true, 0}, Row{"STOP", true, 5},
                       Row{"go", true, 0}}) {
    auto child = pool.Start(Facts(r.name, r.resident));
    ASSERT_NE(child, nullptr) << r.name;
    auto outcome = End(*child);
    ASSERT_TRUE(outcome.has_value()) << r.name << " " << r.resident;
    EXPECT_FALSE(outcome->aborted) << r.name << " " << r.resident;
    EXPECT_TRUE(WIFEXITED(outcome->wait_status)) << outcome->wait_status;
    EXPECT_EQ(WEXITSTATUS(outcome->wait_status), r.exit_code) << r.name << " " << r.resident;
    EXPECT_NE(ReadFile(report_).find("COUNT=0001 FS=00"), std::string::npos) << r.name << " " << r.resident;
  }
}

TEST_F(WarmPoolRuns, AMissingGatewayLeavesEveryRunToTheCaller) {
  TWarmPool pool(dir_ / "no" / "cgwgnu");
  pool.SetSize(2);
  EXPECT_EQ(pool.Start(Facts("x", false)), nullptr);
  EXPECT_EQ(pool.Start(Facts("x", true)), nullptr);
  EXPECT_TRUE(pool.GatewayPids().empty());
}

TEST_F(WarmPoolRuns, AKilledRunIsGoneWithItsGroup) {
  TWarmPool pool(gateway_);
  pool.SetSize(1);
  // webecho sleeps for half a minute when its name is SLEEP.
  fs::copy_file(fs::path(TESSALY_TEST_MODULES) / "webecho.so", app_ / "webecho.so");
  const fs::path var = dir_ / "sleep.var";
  WriteFileAtomic(var, "TESTS\r\nwebecho\r\n" + (dir_ / "sleep.lis").string() + "\r\n0020SLEEP\r\n");
  TWarmFacts facts = Facts("x", false);
  facts.var_file = var;
  auto child = pool.Start(facts);
  ASSERT_NE(child, nullptr);
  ASSERT_TRUE(test::WaitFor([&] { return child->Pid() > 0; }, 5s));
  const pid_t pid = child->Pid();
  child->KillGroup();
  EXPECT_TRUE(child->TryEnd().has_value());
  // Gone, or a zombie waiting for its gateway to reap it: no command line either way.
  const fs::path cmdline = "/proc/" + std::to_string(pid) + "/cmdline";
  EXPECT_TRUE(TryReadFile(cmdline, 4096).value_or("").empty());
  // The gateway goes on serving.
  auto next = pool.Start(Facts("go", false));
  ASSERT_NE(next, nullptr);
  auto outcome = End(*next);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_FALSE(outcome->aborted);
}

INSTANTIATE_TEST_SUITE_P(Modes, WarmGateway, testing::Values(RunMode::Spawn, RunMode::Warm, RunMode::Resident),
                         RunModeName);

}  // namespace
}  // namespace tessaly::cobol
