#pragma once
// Starting programs in tests, one way for all: a program run to its end (run_process),
// or one that runs beside the test (TestProcess: a server, a tool that reports a port)
// whose output the test reads as it comes. Standard input is /dev/null; the program
// inherits the test's environment plus what the test adds.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace tessaly::test {

struct ProcessOptions {
  std::map<std::string, std::string> env;  ///< added to the test's environment
  std::filesystem::path cwd;               ///< working folder; empty: the test's
  /** Standard error goes with the output when empty, else to this file ("/dev/null"
   *  to drop it). */
  std::filesystem::path error_file;
};

/** A program started by the test, its standard output on a pipe the test reads. When
 *  destroyed it is stopped with SIGTERM and waited for (killed after 10 s). */
class TestProcess {
 public:
  TestProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {}) {
    if (argv.empty()) throw std::runtime_error("cannot start a program without a name");
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("cannot create a pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    if (options.error_file.empty())
      posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    else
      posix_spawn_file_actions_addopen(&actions, 2, options.error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());

    std::map<std::string, std::string> merged;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const auto eq = entry.find('=');
      if (eq != std::string::npos) merged[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [k, v] : options.env) merged[k] = v;
    std::vector<std::string> env_strings;
    for (const auto& [k, v] : merged) env_strings.push_back(k + "=" + v);
    std::vector<char*> envp, args;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_copy = argv;
    for (auto& s : argv_copy) args.push_back(s.data());
    args.push_back(nullptr);

    const int rc = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (rc != 0) {
      ::close(pipe_fds[0]);
      pid_ = -1;
      throw std::runtime_error("cannot start " + argv.front());
    }
    out_ = pipe_fds[0];
  }
  ~TestProcess() {
    if (pid_ > 0) {
      Signal(SIGTERM);
      Wait();
    }
    if (out_ >= 0) ::close(out_);
  }
  TestProcess(const TestProcess&) = delete;
  TestProcess& operator=(const TestProcess&) = delete;

  pid_t Pid() const { return pid_; }
  void Signal(int sig) const {
    if (pid_ > 0) ::kill(pid_, sig);
  }
  /** The next line of output (without its end), waiting at most limit; nothing when the
   *  output ended or the time passed first. */
  std::optional<std::string> ReadLine(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (true) {
      if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0 || ReadSome(static_cast<int>(left.count())) <= 0) return std::nullopt;
    }
  }
  /** The output from here to its end (the program closed it or ended). */
  std::string ReadAll() {
    while (ReadSome(-1) > 0) {
    }
    return std::exchange(buffer_, {});
  }
  /** Waits for the end (killing the program once limit has passed); its exit code, or
   *  128 + the signal that ended it. */
  int Wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    if (pid_ <= 0) return status_;
    const auto until = std::chrono::steady_clock::now() + limit;
    int st = 0;
    pid_t got = 0;
    while ((got = ::waitpid(pid_, &st, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until) ::usleep(10000);
    if (got == 0) {
      ::kill(pid_, SIGKILL);
      while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
      }
    }
    pid_ = -1;
    signalled_ = !WIFEXITED(st);
    status_ = signalled_ ? 128 + WTERMSIG(st) : WEXITSTATUS(st);
    return status_;
  }
  /** Whether a signal ended the program (known once Wait returned). */
  bool Signalled() const { return signalled_; }

 private:
  /** Bytes read into buffer_; 0 at the end of the output, -1 when timeout_ms passed. */
  ssize_t ReadSome(int timeout_ms) {
    if (out_ < 0) return 0;
    pollfd p{out_, POLLIN, 0};
    int ready;
    while ((ready = ::poll(&p, 1, timeout_ms)) < 0 && errno == EINTR) {
    }
    if (ready == 0) return -1;
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(out_, chunk, sizeof chunk)) < 0 && errno == EINTR) {
    }
    if (n <= 0) return 0;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return n;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int status_ = -1;
  bool signalled_ = false;
  std::string buffer_;
};

struct ProcessResult {
  int exit_code = -1;  ///< -1 when killed by a signal
  std::string output;  ///< standard output and error, interleaved (unless options say)
};

/** Runs a program to its end: its exit code and what it wrote. */
inline ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  TestProcess process(argv, options);
  ProcessResult result;
  result.output = process.ReadAll();
  const int status = process.Wait(std::chrono::hours(24));  // the output ended: so will it
  result.exit_code = process.Signalled() ? -1 : status;
  return result;
}

inline ProcessResult RunProcess(const std::vector<std::string>& argv,
                                 const std::map<std::string, std::string>& env = {},
                                 const std::filesystem::path& cwd = {}) {
  return RunProcess(argv, ProcessOptions{env, cwd, {}});
}

}  // namespace tessaly::test
