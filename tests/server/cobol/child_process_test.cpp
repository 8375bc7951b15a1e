#include "server/cobol/child_process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include "common/files.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_for.hpp"

namespace tessaly::cobol {
namespace {

using namespace std::chrono_literals;

TEST(ChildProcess, PlaceholdersInAnyCase) {
  struct Row { const char* tmpl; const char* out; };
  const Row rows[] = {
      {"%httpdir%/cobol/cgwgnu %filevar%", "/srv/t/cobol/cgwgnu /tmp/1.var"},
      {"%HTTPDIR%/x %FileVar%", "/srv/t/x /tmp/1.var"},
      {"run 100% %filevar% %other% %", "run 100% /tmp/1.var %other% %"},
      {"%filevar%%filevar%", "/tmp/1.var/tmp/1.var"},
      {"", ""},
  };
  for (const auto& r : rows) EXPECT_EQ(SubstitutePlaceholders(r.tmpl, "/tmp/1.var", "/srv/t"), r.out) << r.tmpl;
}

TEST(ChildProcess, CommandWords) {
  using V = std::vector<std::string>;
  EXPECT_EQ(SplitCommandWords("a  b\tc"), (V{"a", "b", "c"}));
  EXPECT_EQ(SplitCommandWords("\"/my dir/run\" K A=\"x y\""), (V{"/my dir/run", "K", "A=x y"}));
  EXPECT_EQ(SplitCommandWords("x \"\""), (V{"x", ""}));
  EXPECT_TRUE(SplitCommandWords("   ").empty());
}

TEST(ChildProcess, RunsInItsWorkingDirectoryWithItsOwnEnvironment) {
  test::TempDir dir;
  ChildSpec launch{"pwd > out.txt; echo \"$COB_VARS\" >> out.txt; exit 7", true, false, dir.path(),
                 {{"COB_VARS", "14305512.var"}}};
  auto child = ChildProcess::Start(launch);
  EXPECT_GT(child.pidfd(), 0);
  auto status = child.WaitFor(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(WEXITSTATUS(*status), 7);
  EXPECT_EQ(read_lines(dir / "out.txt"), (std::vector<std::string>{dir.path().string(), "14305512.var"}));
  EXPECT_EQ(::getenv("COB_VARS"), nullptr);  // the server's own environment is untouched
}

TEST(ChildProcess, DirectRunNeedsNoShell) {
  test::TempDir dir;
  ChildSpec launch{"/bin/cp /etc/hostname \"" + (dir / "copy of host").string() + "\"", false, false, dir.path(), {}};
  auto child = ChildProcess::Start(launch);
  ASSERT_TRUE(child.WaitFor(10s).has_value());
  EXPECT_TRUE(fs::exists(dir / "copy of host"));
}

TEST(ChildProcess, StartFailuresThrow) {
  test::TempDir dir;
  EXPECT_THROW(ChildProcess::Start({"/no/such/program", false, false, dir.path(), {}, {}}), std::system_error);
  EXPECT_THROW(ChildProcess::Start({"true", false, false, dir / "missing", {}, {}}), std::system_error);
  EXPECT_THROW(ChildProcess::Start({"  ", false, false, {}, {}, {}}), std::system_error);
}

TEST(ChildProcess, KillGroupTakesTheShellsChildrenToo) {
  test::TempDir dir;
  // The shell starts a grandchild that would outlive it, writing its pid first. The
  // redirection creates the file before echo writes into it: the pid goes to another
  // name and is renamed, so the file is never seen empty.
  auto child = ChildProcess::Start({"sleep 30 & echo $! > pid.tmp && mv pid.tmp pid; wait", true, false, dir.path(), {}, {}});
  std::optional<std::vector<std::string>> pid_lines;
  ASSERT_TRUE(test::WaitFor([&] { return (pid_lines = read_lines(dir / "pid")).has_value(); }, 5s));
  ASSERT_FALSE(pid_lines->empty());
  const pid_t grandchild = std::stoi(pid_lines->at(0));
  EXPECT_FALSE(child.WaitFor(50ms).has_value());
  child.KillGroup();
  EXPECT_FALSE(child.running());
  // The grandchild is gone (or a zombie about to be reaped by init).
  EXPECT_TRUE(test::WaitFor(
      [&] {
        if (::kill(grandchild, 0) != 0) return true;
        const std::string state = try_read_file("/proc/" + std::to_string(grandchild) + "/stat").value_or("");
        return state.find(") Z") != std::string::npos;
      },
      5s));
}

TEST(ChildProcess, DestroyingARunningChildKillsIt) {
  pid_t pid;
  {
    auto child = ChildProcess::Start({"sleep 30", false, false, {}, {}, {}});
    pid = child.pid();
  }
  EXPECT_NE(::kill(pid, 0), 0);
}

}  // namespace
}  // namespace tessaly::cobol
