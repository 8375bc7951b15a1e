#include "server/cobol/child_process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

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

/** The descriptor numbers in what "ls -l /proc/PID/fd" wrote to file. */
std::vector<std::string> listed(const std::filesystem::path& file) {
  std::vector<std::string> fds;
  for (const std::string& line : read_lines(file).value_or(std::vector<std::string>{})) {
    const auto arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    const auto start = line.rfind(' ', arrow - 1);
    fds.push_back(line.substr(start + 1, arrow - start - 1));
  }
  return fds;
}

// Whatever the server has open without close-on-exec (a library's socket, a pipe made
// on another thread a moment ago) stays out of its programs, TessalyView and
// tessalyMail: they all start here. Only the standard handles and what was handed over
// arrive.
TEST(ChildProcess, ChildGetsTheStandardHandlesAndWhatIsHandedOverOnly) {
  test::TempDir dir;
  int leaky[2];
  ASSERT_EQ(::pipe(leaky), 0);  // no O_CLOEXEC, on purpose
  const int socket_fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(socket_fd, 0);
  int handed[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, handed), 0);
  const int high = ::fcntl(handed[1], F_DUPFD_CLOEXEC, 40);
  struct Row { const char* name; std::vector<std::pair<int, int>> descriptors; std::vector<std::string> expected; };
  const Row rows[] = {
      {"nothing handed over", {}, {"0", "1", "2"}},
      {"a socket as descriptor 3", {{high, 3}}, {"0", "1", "2", "3"}},
      {"a socket as descriptor 5", {{high, 5}}, {"0", "1", "2", "5"}},
  };
  for (const auto& r : rows) {
    const auto out = dir / "fds.txt";
    ChildSpec launch{"exec >'" + out.string() + "'; ls -l /proc/$$/fd", true, false, dir.path(), {}, r.descriptors};
    // Listed in the shell's own process: what a program, and all it starts, gets.
    auto child = ChildProcess::Start(launch);
    ASSERT_TRUE(child.WaitFor(10s)) << r.name;
    std::vector<std::string> fds = listed(out);
    std::sort(fds.begin(), fds.end());
    EXPECT_EQ(fds, r.expected) << r.name << ": " << read_file(out);
  }
  for (int fd : {leaky[0], leaky[1], socket_fd, handed[0], handed[1], high}) ::close(fd);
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
