#include "common/child_process.hpp"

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

namespace tessaly {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

/** The process is gone, or a zombie about to be reaped by init. */
bool Gone(pid_t pid) {
  if (::kill(pid, 0) != 0) return true;
  const std::string state = TryReadFile("/proc/" + std::to_string(pid) + "/stat").value_or("");
  return state.find(") Z") != std::string::npos;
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
  ChildSpec launch{.command = "pwd > out.txt; echo \"$COB_VARS\" >> out.txt; exit 7",
                   .through_shell = true,
                   .working_directory = dir.Path(),
                   .extra_environment = {{"COB_VARS", "14305512.var"}}};
  auto child = TChildProcess::Start(launch);
  EXPECT_GT(child.Pidfd(), 0);
  auto status = child.WaitFor(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(WEXITSTATUS(*status), 7);
  EXPECT_EQ(ReadLines(dir / "out.txt"), (std::vector<std::string>{dir.Path().string(), "14305512.var"}));
  EXPECT_EQ(::getenv("COB_VARS"), nullptr);  // the server's own environment is untouched
}

/** The descriptor numbers in what "ls -l /proc/PID/fd" wrote to file. */
std::vector<std::string> ListedLines(const std::filesystem::path& file) {
  std::vector<std::string> fds;
  for (const std::string& line : ReadLines(file).value_or(std::vector<std::string>{})) {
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
    ChildSpec launch{.command = "exec >'" + out.string() + "'; ls -l /proc/$$/fd",
                     .through_shell = true,
                     .working_directory = dir.Path(),
                     .descriptors = r.descriptors};
    // Listed in the shell's own process: what a program, and all it starts, gets.
    auto child = TChildProcess::Start(launch);
    ASSERT_TRUE(child.WaitFor(10s)) << r.name;
    std::vector<std::string> fds = ListedLines(out);
    std::sort(fds.begin(), fds.end());
    EXPECT_EQ(fds, r.expected) << r.name << ": " << ReadFile(out);
  }
  for (int fd : {leaky[0], leaky[1], socket_fd, handed[0], handed[1], high}) ::close(fd);
}

TEST(ChildProcess, DirectRunNeedsNoShell) {
  test::TempDir dir;
  ChildSpec launch{.command = "/bin/cp /etc/hostname \"" + (dir / "copy of host").string() + "\"",
                   .working_directory = dir.Path()};
  auto child = TChildProcess::Start(launch);
  ASSERT_TRUE(child.WaitFor(10s).has_value());
  EXPECT_TRUE(fs::exists(dir / "copy of host"));
}

TEST(ChildProcess, StartFailuresThrow) {
  test::TempDir dir;
  EXPECT_THROW(TChildProcess::Start({.command = "/no/such/program", .working_directory = dir.Path()}), std::system_error);
  EXPECT_THROW(TChildProcess::Start({.command = "true", .working_directory = dir / "missing"}), std::system_error);
  EXPECT_THROW(TChildProcess::Start({.command = "  "}), std::system_error);
  EXPECT_THROW(RunChild({.command = "/no/such/program"}, 10s), std::system_error);
}

TEST(ChildProcess, KillGroupTakesTheShellsChildrenToo) {
  test::TempDir dir;
  // The shell starts a grandchild that would outlive it, writing its pid first. The
  // redirection creates the file before echo writes into it: the pid goes to another
  // name and is renamed, so the file is never seen empty.
  auto child = TChildProcess::Start({.command = "sleep 30 & echo $! > pid.tmp && mv pid.tmp pid; wait",
                                     .through_shell = true,
                                     .working_directory = dir.Path()});
  std::optional<std::vector<std::string>> pid_lines;
  ASSERT_TRUE(test::WaitFor([&] { return (pid_lines = ReadLines(dir / "pid")).has_value(); }, 5s));
  ASSERT_FALSE(pid_lines->empty());
  const pid_t grandchild = std::stoi(pid_lines->at(0));
  EXPECT_FALSE(child.WaitFor(50ms).has_value());
  child.KillGroup();
  EXPECT_FALSE(child.Running());
  EXPECT_TRUE(test::WaitFor([&] { return Gone(grandchild); }, 5s));
}

TEST(ChildProcess, DestroyingARunningChildKillsIt) {
  pid_t pid;
  {
    auto child = TChildProcess::Start({.command = "sleep 30"});
    pid = child.Pid();
  }
  EXPECT_NE(::kill(pid, 0), 0);
}

TEST(RunChild, ReportsHowTheChildEnded) {
  struct Row {
    const char* name;
    ChildSpec launch;
    std::size_t max_output;
    std::optional<int> exit_code;
    std::optional<int> signal;
    std::string output;
  };
  const Row rows[] = {
      {"an exit code", {.command = "exit 3", .through_shell = true}, 100, 3, {}, ""},
      {"a signal", {.command = "kill -TERM $$", .through_shell = true}, 100, {}, SIGTERM, ""},
      {"output captured, errors dropped",
       {.command = "printf 'a\\nb'; echo lost >&2", .through_shell = true, .output = ChildOutput::Capture},
       100, 0, {}, "a\nb"},
      {"output not captured", {.command = "echo lost", .through_shell = true}, 100, 0, {}, ""},
      // Past the cap it is still read: a child never blocks on a full pipe.
      {"output past its cap",
       {.command = "head -c 200000 /dev/zero | tr '\\0' x", .through_shell = true, .output = ChildOutput::Capture},
       1000, 0, {}, std::string(1000, 'x')},
      {"arguments word for word", {.command = "printf", .output = ChildOutput::Capture, .words = {"printf", "%s|", "a \"b", ""}},
       100, 0, {}, "a \"b||"},
  };
  for (const auto& r : rows) {
    const ChildEnd end = RunChild(r.launch, 60s, r.max_output);
    EXPECT_FALSE(end.timed_out) << r.name;
    EXPECT_EQ(end.exit_code, r.exit_code) << r.name;
    EXPECT_EQ(end.signal, r.signal) << r.name;
    EXPECT_EQ(end.output, r.output) << r.name;
  }
}

// The time limit takes the child and all it started: a grandchild that ignores its
// parent's death, and a child that closed its output and would never be waited for
// through it.
TEST(RunChild, TimeLimitKillsTheWholeGroup) {
  struct Row {
    const char* name;
    const char* command;
  };
  const Row rows[] = {
      {"a grandchild that outlives its parent", "(trap '' HUP INT TERM; exec sleep 300) & echo $!; wait"},
      {"a child that closed its output", "(trap '' HUP INT TERM; exec sleep 300 >&-) & echo $!; exec >&-; wait"},
  };
  for (const auto& r : rows) {
    const ChildEnd end = RunChild({.command = r.command, .through_shell = true, .output = ChildOutput::Capture}, 2s);
    EXPECT_TRUE(end.timed_out) << r.name;
    EXPECT_EQ(end.signal, SIGKILL) << r.name;
    EXPECT_FALSE(end.exit_code) << r.name;
    ASSERT_FALSE(end.output.empty()) << r.name;
    const pid_t grandchild = std::stoi(end.output);
    EXPECT_TRUE(test::WaitFor([&] { return Gone(grandchild); }, 5s)) << r.name;
    if (!Gone(grandchild)) ::kill(grandchild, SIGKILL);
  }
}

// What the child wrote is its answer; a process it left running with the pipe open
// does not hold the answer back until the time limit.
TEST(RunChild, EndsWithTheChildNotWithWhatItLeftRunning) {
  const ChildEnd end =
      RunChild({.command = "sleep 300 & echo $!", .through_shell = true, .output = ChildOutput::Capture}, 120s);
  ASSERT_FALSE(end.output.empty());
  const pid_t left_running = std::stoi(end.output);
  ::kill(left_running, SIGKILL);
  EXPECT_FALSE(end.timed_out);
  EXPECT_EQ(end.exit_code, 0);
}

}  // namespace
}  // namespace tessaly
