/*
 * Starts a child process with posix_spawn and follows it to its end. Start builds the words to run
 * (through /bin/sh -c, or split by SplitCommandWords), gives the child /dev/null as input,
 * optionally /dev/null as output, the handed descriptors and no others, its own process group,
 * default signals and a merged environment, then opens a pidfd on it. TryWait and WaitFor reap the
 * child and keep its wait status in exit_status_, so later calls return the same status.
 * KillGroup, the destructor and move assignment kill a child still running. Release forgets it
 * without killing.
 */
#include "server/cobol/child_process.hpp"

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

#include "common/text.hpp"

extern char** environ;

namespace tessaly::cobol {

// Each placeholder is found from one "%" to the next, and inserted text is not searched again. For
// example, "run %FILEVAR% 50%" with "/w/a.var" gives "run /w/a.var 50%": the last "%" matches
// neither name and is copied as it is.
std::string SubstitutePlaceholders(std::string_view tmpl, std::string_view var_file_path, std::string_view server_dir) {
  std::string out;
  out.reserve(tmpl.size() + var_file_path.size());
  std::size_t i = 0;
  while (i < tmpl.size()) {
    std::size_t pct = tmpl.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(tmpl.substr(i));
      break;
    }
    out.append(tmpl.substr(i, pct - i));
    std::string_view rest = tmpl.substr(pct);
    if (istarts_with(rest, "%filevar%")) {
      out.append(var_file_path);
      // Both placeholders are 9 characters long.
      i = pct + 9;
    } else if (istarts_with(rest, "%httpdir%")) {
      out.append(server_dir);
      i = pct + 9;
    } else {
      out.push_back('%');
      i = pct + 1;
    }
  }
  return out;
}

// A quote opens or closes quoting and marks a word even when nothing else follows, so "" gives an
// empty word. Quotes inside a word join its parts: a"b c"d gives the single word "ab cd". Runs of
// blanks give no empty words.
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

// The raw system call returns -1 where the kernel lacks it, and WaitFor then polls instead.
int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Frees the file actions on every way out of Start, a throw included.
class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { posix_spawnattr_init(&attr_); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attr_); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

}  // namespace

ChildProcess ChildProcess::Start(const ChildSpec& launch) {
  const std::string what = "cannot start " + launch.command;
  std::vector<std::string> argv_strings;
  if (launch.through_shell) argv_strings = {"/bin/sh", "-c", launch.command};
  else argv_strings = SplitCommandWords(launch.command);
  // An empty or blank command is reported as a missing program.
  if (argv_strings.empty()) throw std::system_error(ENOENT, std::generic_category(), what);

  SpawnActions actions;
  posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  if (!launch.show_output) {
    posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0);
    // Standard error becomes a copy of the /dev/null just opened as standard output.
    posix_spawn_file_actions_adddup2(actions.get(), 1, 2);
  }
  // The highest descriptor number the child is given; the numbers from 3 up to it are kept only
  // when handed over.
  int highest = 2;
  for (const auto& [ours, theirs] : launch.descriptors) {
    posix_spawn_file_actions_adddup2(actions.get(), ours, theirs);
    highest = std::max(highest, theirs);
  }
  // Only what was handed over: a descriptor opened without O_CLOEXEC anywhere in the
  // server (a library's, or one opened on another thread just now) would otherwise give
  // a program, and whatever it leaves running, a listening socket or a client's
  // connection.
  for (int fd = 3; fd < highest; ++fd) {
    const bool handed = std::any_of(launch.descriptors.begin(), launch.descriptors.end(),
                                    [fd](const auto& d) { return d.second == fd; });
    if (!handed) posix_spawn_file_actions_addclose(actions.get(), fd);
  }
  // A glibc extension that closes every descriptor above the highest one handed over. File actions
  // run in the order they were added, so each source is copied before any close.
  posix_spawn_file_actions_addclosefrom_np(actions.get(), highest + 1);
  if (!launch.working_directory.empty())
    posix_spawn_file_actions_addchdir_np(actions.get(), launch.working_directory.c_str());

  SpawnAttributes attributes;
  // Its own process group, default signal handling and an empty signal mask, whatever
  // the server has set up for itself.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  // Group 0 makes the child the leader of a new group with its own pid as the group id, which is
  // what kill(-pid_) in KillGroup relies on.
  posix_spawnattr_setpgroup(attributes.get(), 0);
  posix_spawnattr_setsigdefault(attributes.get(), &all);
  posix_spawnattr_setsigmask(attributes.get(), &none);

  // In the map, an extra entry replaces an inherited one of the same name. Entries without "=" are
  // dropped, and the child's environment comes out sorted by name.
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

  ChildProcess child;
  // posix_spawn reports a failed exec (missing program, missing folder) as its result.
  int rc = ::posix_spawnp(&child.pid_, argv[0], actions.get(), attributes.get(), argv.data(), envp.data());
  if (rc != 0) {
    child.pid_ = -1;
    throw std::system_error(rc, std::generic_category(), what);
  }
  // A failed pidfd_open leaves -1, which pidfd() reports as "none".
  child.pidfd_ = pidfd_open(child.pid_);
  return child;
}

ChildProcess::~ChildProcess() {
  if (running()) KillGroup();
  Close();
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      exit_status_(std::exchange(other.exit_status_, std::nullopt)) {}

// The current child is killed and reaped before this object takes over the other one.
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    if (running()) KillGroup();
    Close();
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::exchange(other.pidfd_, -1);
    exit_status_ = std::exchange(other.exit_status_, std::nullopt);
  }
  return *this;
}

void ChildProcess::Close() noexcept {
  if (pidfd_ >= 0) ::close(pidfd_);
  pidfd_ = -1;
}

std::optional<int> ChildProcess::TryWait() {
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

std::optional<int> ChildProcess::WaitFor(std::chrono::milliseconds timeout) {
  if (auto done = TryWait()) return done;
  if (pidfd_ >= 0) {
    pollfd p{pidfd_, POLLIN, 0};
    int r;
    do {
      // The timeout is capped at 2^30 ms to fit poll's int. This is a single poll, so the result
      // can still be empty on timeout.
      r = ::poll(&p, 1, static_cast<int>(std::min<long long>(timeout.count(), 1LL << 30)));
    } while (r < 0 && errno == EINTR);
    return TryWait();
  }
  // Without a pidfd, poll in short steps.
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (auto done = TryWait()) return done;
    ::usleep(10000);
  }
  return TryWait();
}

void ChildProcess::Release() noexcept {
  Close();
  pid_ = -1;
  exit_status_.reset();
}

void ChildProcess::KillGroup() {
  if (pid_ <= 0 || exit_status_) return;
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  int status = 0;
  // A blocking wait: SIGKILL cannot be caught, so the child ends.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  exit_status_ = status;
}

}  // namespace tessaly::cobol
