#include "common/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <system_error>
#include <utility>

extern char** environ;

namespace tessaly {

std::vector<std::string> SplitCommandWords(std::string_view command) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false, quoted = false;
  for (char c : command) {
    if (c == '"') {
      quoted = !quoted;
      in_word = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = false;
    } else {
      word.push_back(c);
      in_word = true;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

namespace {

int OpenPidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* Get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { posix_spawnattr_init(&attr_); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attr_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t* Get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

}  // namespace

TChildProcess TChildProcess::Start(const ChildSpec& launch) {
  const std::string what = "cannot start " + launch.command;
  std::vector<std::string> argv_strings;
  if (!launch.words.empty()) argv_strings = launch.words;
  else if (launch.through_shell) argv_strings = {"/bin/sh", "-c", launch.command};
  else argv_strings = SplitCommandWords(launch.command);
  if (argv_strings.empty()) throw std::system_error(ENOENT, std::generic_category(), what);

  // The captured output's pipe: our end non-blocking, so that what is left in it when
  // the child has ended can be read without waiting for what it left running.
  int output_pipe[2] = {-1, -1};
  if (launch.output == ChildOutput::Capture) {
    if (::pipe2(output_pipe, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), what);
    ::fcntl(output_pipe[0], F_SETFL, O_NONBLOCK);
  }
  struct PipeCloser {
    int* fds;
    ~PipeCloser() {
      for (int i : {0, 1})
        if (fds[i] >= 0) ::close(fds[i]);
    }
  } pipe_closer{output_pipe};

  SpawnActions actions;
  posix_spawn_file_actions_addopen(actions.Get(), 0, "/dev/null", O_RDONLY, 0);
  switch (launch.output) {
    case ChildOutput::Discard:
      posix_spawn_file_actions_addopen(actions.Get(), 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_adddup2(actions.Get(), 1, 2);
      break;
    case ChildOutput::Capture:
      posix_spawn_file_actions_adddup2(actions.Get(), output_pipe[1], 1);
      posix_spawn_file_actions_addopen(actions.Get(), 2, "/dev/null", O_WRONLY, 0);
      break;
    case ChildOutput::Inherit:
      break;
  }
  int highest = 2;
  for (const auto& [ours, theirs] : launch.descriptors) {
    posix_spawn_file_actions_adddup2(actions.Get(), ours, theirs);
    highest = std::max(highest, theirs);
  }
  // Only what was handed over: a descriptor opened without O_CLOEXEC anywhere in the
  // server (a library's, or one opened on another thread just now) would otherwise give
  // a program, and whatever it leaves running, a listening socket or a client's
  // connection.
  for (int fd = 3; fd < highest; ++fd) {
    const bool handed = std::any_of(launch.descriptors.begin(), launch.descriptors.end(),
                                    [fd](const auto& d) { return d.second == fd; });
    if (!handed) posix_spawn_file_actions_addclose(actions.Get(), fd);
  }
  posix_spawn_file_actions_addclosefrom_np(actions.Get(), highest + 1);
  if (!launch.working_directory.empty())
    posix_spawn_file_actions_addchdir_np(actions.Get(), launch.working_directory.c_str());

  SpawnAttributes attributes;
  // Its own process group, default signal handling and an empty signal mask, whatever
  // the server has set up for itself.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setflags(attributes.Get(), POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(attributes.Get(), 0);
  posix_spawnattr_setsigdefault(attributes.Get(), &all);
  posix_spawnattr_setsigmask(attributes.Get(), &none);

  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view entry = *e;
    auto eq = entry.find('=');
    if (eq != std::string_view::npos) env[std::string(entry.substr(0, eq))] = std::string(entry.substr(eq + 1));
  }
  for (const auto& [k, v] : launch.extra_environment) env[k] = v;
  std::vector<std::string> env_strings;
  env_strings.reserve(env.size());
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp, argv;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  TChildProcess child;
  // posix_spawn reports a failed exec (missing program, missing folder) as its result.
  int rc = ::posix_spawnp(&child.pid_, argv[0], actions.Get(), attributes.Get(), argv.data(), envp.data());
  if (rc != 0) {
    child.pid_ = -1;
    throw std::system_error(rc, std::generic_category(), what);
  }
  child.pidfd_ = OpenPidfd(child.pid_);
  child.output_fd_ = std::exchange(output_pipe[0], -1);
  return child;
}

TChildProcess::~TChildProcess() {
  if (Running()) KillGroup();
  Close();
}

TChildProcess::TChildProcess(TChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      output_fd_(std::exchange(other.output_fd_, -1)),
      exit_status_(std::exchange(other.exit_status_, std::nullopt)) {}

TChildProcess& TChildProcess::operator=(TChildProcess&& other) noexcept {
  if (this != &other) {
    if (Running()) KillGroup();
    Close();
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::exchange(other.pidfd_, -1);
    output_fd_ = std::exchange(other.output_fd_, -1);
    exit_status_ = std::exchange(other.exit_status_, std::nullopt);
  }
  return *this;
}

void TChildProcess::Close() noexcept {
  if (pidfd_ >= 0) ::close(pidfd_);
  if (output_fd_ >= 0) ::close(output_fd_);
  pidfd_ = -1;
  output_fd_ = -1;
}

std::optional<int> TChildProcess::TryWait() {
  if (exit_status_ || pid_ <= 0) return exit_status_;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid_) exit_status_ = status;
  else if (r < 0) exit_status_ = -1;  // reaped elsewhere: it is gone all the same
  return exit_status_;
}

std::optional<int> TChildProcess::WaitFor(std::chrono::milliseconds timeout) {
  if (auto done = TryWait()) return done;
  if (pidfd_ >= 0) {
    pollfd p{pidfd_, POLLIN, 0};
    int r;
    do {
      r = ::poll(&p, 1, static_cast<int>(std::min<long long>(timeout.count(), 1LL << 30)));
    } while (r < 0 && errno == EINTR);
    return TryWait();
  }
  // Without a pidfd (kernels before 5.3) nothing signals the end: look in short steps.
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (auto done = TryWait()) return done;
    ::usleep(10000);
  }
  return TryWait();
}

void TChildProcess::Release() noexcept {
  Close();
  pid_ = -1;
  exit_status_.reset();
}

void TChildProcess::KillGroup() {
  if (pid_ <= 0 || exit_status_) return;
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  exit_status_ = status;
}

namespace {

/** Appends what the pipe holds now to out, up to max bytes in all (the rest is read
 *  and dropped, so that the child never blocks on a full pipe); false at its end. */
bool ReadAvailable(int fd, std::string& out, std::size_t max) {
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    if (got == 0) return false;
    if (out.size() < max) out.append(buffer, std::min(static_cast<std::size_t>(got), max - out.size()));
  }
}

}  // namespace

ChildEnd RunChild(const ChildSpec& launch, std::chrono::milliseconds limit, std::size_t max_output) {
  using Clock = std::chrono::steady_clock;
  TChildProcess child = TChildProcess::Start(launch);
  ChildEnd end;
  const auto deadline = Clock::now() + limit;
  bool output_open = child.OutputFd() >= 0;
  std::optional<int> status;
  while (!(status = child.TryWait())) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      child.KillGroup();
      end.timed_out = true;
      status = child.TryWait();
      break;
    }
    pollfd watched[2];
    nfds_t count = 0;
    if (child.Pidfd() >= 0) watched[count++] = {child.Pidfd(), POLLIN, 0};
    if (output_open) watched[count++] = {child.OutputFd(), POLLIN, 0};
    // Without a pidfd only the output can wake us: look for the end in short steps.
    const auto wait = child.Pidfd() >= 0 ? left : std::min(left, std::chrono::milliseconds(10));
    const int ready = ::poll(watched, count, static_cast<int>(std::min<long long>(wait.count(), 1LL << 30)));
    if (ready < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), "cannot wait for " + launch.command);
    if (output_open && ready > 0) output_open = ReadAvailable(child.OutputFd(), end.output, max_output);
  }
  // All the child wrote is in the pipe by now; a process it left running may hold the
  // pipe open, and is not waited for.
  if (output_open) ReadAvailable(child.OutputFd(), end.output, max_output);
  // A status of -1: reaped elsewhere, how it ended is not known.
  if (status && *status >= 0 && WIFEXITED(*status)) end.exit_code = WEXITSTATUS(*status);
  if (status && *status >= 0 && WIFSIGNALED(*status)) end.signal = WTERMSIG(*status);
  return end;
}

}  // namespace tessaly
