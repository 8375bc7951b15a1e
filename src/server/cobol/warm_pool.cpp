#include "server/cobol/warm_pool.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <system_error>

#include "common/text.hpp"

namespace tessaly::cobol {

namespace {

using Clock = std::chrono::steady_clock;

// epoll tags: a gateway's socket (its serial), a spawned run's pidfd.
constexpr std::uint64_t kGatewayTag = 1ULL << 32;
constexpr std::uint64_t kSpawnedTag = 2ULL << 32;
// A run's facts are a few paths and two variables; the gateway reads at most 64 KiB.
constexpr std::size_t kMaxFacts = 60000;
// How often the pool looks for silent gateways.
constexpr int kCheckMs = 250;

bool HasEnded(int pidfd) {
  pollfd p{pidfd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

void SignalPidfd(int pidfd, int sig) { ::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0); }

void WaitEnded(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, ms) < 0 && errno == EINTR) {
  }
}

// The run's process is gone with its gateway, or was stopped: as an abort ends it.
RunOutcome LostRun() { return RunOutcome{true, true, "Task terminated", 0}; }

}  // namespace

struct TWarmPool::Run {
  Run() : event_fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (event_fd < 0) throw std::system_error(errno, std::generic_category(), "cannot create a run's event");
  }
  ~Run() {
    ::close(event_fd);
    if (pidfd >= 0) ::close(pidfd);
  }
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  /** Records the end once and makes event_fd readable. */
  void End(RunOutcome o) {
    if (outcome) return;
    outcome = std::move(o);
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(event_fd, &one, sizeof one);
  }

  std::mutex mutex;
  const int event_fd;
  std::string id;
  bool resident = false;
  std::uint32_t gateway = 0;  ///< serial of the gateway it was sent to
  Clock::time_point sent;
  bool started = false;       ///< the gateway said it runs
  pid_t pid = -1;
  int pidfd = -1;             ///< of a forked child, passed by the gateway
  bool kill_requested = false;
  std::optional<RunOutcome> outcome;
  std::optional<TChildProcess> spawned;  ///< started here instead
  ChildSpec launch;
};

struct TWarmPool::GatewayProcess {
  ~GatewayProcess() {
    if (sock >= 0) ::close(sock);
  }
  std::uint32_t serial = 0;
  TChildProcess process;
  int sock = -1;
  std::map<std::string, std::shared_ptr<Run>> runs;  ///< sent and not ended, by id
  int forked = 0;    ///< of runs: forked ones
  int resident = 0;  ///< of runs: resident ones
  bool retiring = false;
  Clock::time_point started;
  Clock::time_point last_heard;
};

/** The watcher's view of a run handed to the pool. */
class TWarmChild : public TRunChild {
 public:
  TWarmChild(TWarmPool& pool, std::shared_ptr<TWarmPool::Run> run) : pool_(pool), run_(std::move(run)) {}
  int Fd() const noexcept override { return run_->event_fd; }
  pid_t Pid() const noexcept override {
    std::lock_guard lock(run_->mutex);
    return run_->pid;
  }
  std::optional<RunOutcome> TryEnd() override {
    std::lock_guard lock(run_->mutex);
    return run_->outcome;
  }
  void KillGroup() override { pool_.Kill(run_); }
  void Release() noexcept override {}

 private:
  TWarmPool& pool_;
  std::shared_ptr<TWarmPool::Run> run_;
};

TWarmPool::TWarmPool(std::filesystem::path gateway, TWarmLimits limits)
    : gateway_(std::move(gateway)), limits_(limits), poll_("warm pool") {
  thread_ = std::thread([this] { Loop(); });
}

TWarmPool::~TWarmPool() {
  stopping_.store(true);
  Wake();
  if (thread_.joinable()) thread_.join();
  {
    std::lock_guard lock(mutex_);
    std::vector<std::uint32_t> serials;
    for (const auto& [serial, g] : gateways_) serials.push_back(serial);
    for (std::uint32_t serial : serials) Lose(serial, true);
    for (auto& [key, run] : spawned_) {
      std::lock_guard run_lock(run->mutex);
      if (run->spawned) run->spawned->KillGroup();
      run->End(LostRun());
    }
    spawned_.clear();
  }
}

void TWarmPool::Wake() { poll_.Wake(); }

void TWarmPool::SetSize(std::size_t count) {
  std::lock_guard lock(mutex_);
  if (count == size_) return;
  size_ = count;
  // Gateways beyond the size end once their runs have: none is sent to them any more.
  std::size_t kept = 0;
  std::vector<std::uint32_t> idle;
  for (auto& [serial, g] : gateways_) {
    if (g->retiring) continue;
    if (kept < size_) {
      ++kept;
      continue;
    }
    g->retiring = true;
    if (g->runs.empty()) idle.push_back(serial);
  }
  for (std::uint32_t serial : idle) Lose(serial, true);
}

std::size_t TWarmPool::Size() const {
  std::lock_guard lock(mutex_);
  return size_;
}

std::vector<pid_t> TWarmPool::GatewayPids() const {
  std::lock_guard lock(mutex_);
  std::vector<pid_t> pids;
  for (const auto& [serial, g] : gateways_) pids.push_back(g->process.Pid());
  return pids;
}

void TWarmPool::EnsureGateways() {
  const auto now = Clock::now();
  if (stopping_.load() || now < paused_until_) return;
  std::size_t live = 0;
  for (const auto& [serial, g] : gateways_) live += g->retiring ? 0 : 1;
  while (live < size_) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) return;
    // The gateway's end becomes its descriptor 3: keep it off the low numbers, so that
    // handing it over is never a dup2 onto itself.
    if (sv[1] < 10) {
      const int high = ::fcntl(sv[1], F_DUPFD_CLOEXEC, 10);
      ::close(sv[1]);
      sv[1] = high;
    }
    auto g = std::make_unique<GatewayProcess>();
    g->sock = sv[0];
    ChildSpec launch;
    launch.command = "\"" + gateway_.string() + "\" --serve";
    launch.output = ChildOutput::Inherit;  // a run's output goes where its PROCESSSHOW says
    launch.descriptors = {{sv[1], 3}};
    try {
      g->process = TChildProcess::Start(launch);
    } catch (const std::exception&) {
      ::close(sv[1]);
      paused_until_ = now + limits_.restart_pause;
      return;
    }
    ::close(sv[1]);
    g->serial = next_serial_++;
    g->started = g->last_heard = now;
    poll_.Add(g->sock, kGatewayTag | g->serial);
    gateways_[g->serial] = std::move(g);
    ++live;
  }
}

TWarmPool::GatewayProcess* TWarmPool::Pick(bool resident) {
  // A gateway calls resident programs one after another in itself, and one of them
  // may take the gateway down: so runs of the two kinds never share a gateway.
  GatewayProcess* best = nullptr;
  int best_load = INT_MAX;
  for (auto& [serial, g] : gateways_) {
    if (g->retiring || (resident ? g->forked : g->resident) > 0) continue;
    const int load = resident ? g->resident : g->forked;
    if (load < best_load) {
      best = g.get();
      best_load = load;
    }
  }
  return best;
}

std::unique_ptr<TRunChild> TWarmPool::Start(const TWarmFacts& facts) {
  std::lock_guard lock(mutex_);
  if (stopping_.load() || size_ == 0) return nullptr;
  EnsureGateways();
  bool resident = facts.resident;
  GatewayProcess* g = Pick(resident);
  // No gateway free for resident calls: the program runs in a fork, which it cannot
  // tell apart.
  if (g == nullptr && resident) g = Pick(resident = false);
  if (g == nullptr) return nullptr;

  auto run = std::make_shared<Run>();
  run->id = std::to_string(next_run_++);
  run->resident = resident;
  run->gateway = g->serial;
  run->launch = facts.spawn;
  std::string message;
  const auto field = [&message](std::string_view text) {
    message.append(text);
    message.push_back('\0');
  };
  field("RUN");
  field(run->id);
  field(resident ? "R" : "F");
  field(facts.show_output ? "1" : "0");
  field(facts.working_directory.string());
  field(facts.var_file.string());
  for (const auto& [name, value] : facts.environment) field(name + "=" + value);
  if (message.size() > kMaxFacts) return nullptr;
  run->sent = Clock::now();
  // Never wait for a gateway: one whose socket is full is not taking runs.
  if (::send(g->sock, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL) !=
      static_cast<ssize_t>(message.size()))
    return nullptr;
  g->runs[run->id] = run;
  ++(resident ? g->resident : g->forked);
  return std::make_unique<TWarmChild>(*this, run);
}

void TWarmPool::Kill(const std::shared_ptr<Run>& run) {
  int wait_fd = -1;
  {
    std::lock_guard lock(mutex_);
    std::lock_guard run_lock(run->mutex);
    if (run->outcome) return;
    run->kill_requested = true;
    if (run->spawned) {
      run->spawned->KillGroup();
    } else if (run->started && run->resident) {
      // The program runs in its gateway: the gateway goes, and is replaced.
      if (auto it = gateways_.find(run->gateway); it != gateways_.end()) {
        ::kill(it->second->process.Pid(), SIGKILL);
        if (it->second->process.Pidfd() >= 0) wait_fd = ::fcntl(it->second->process.Pidfd(), F_DUPFD_CLOEXEC, 0);
      }
    } else if (run->started && run->pidfd >= 0) {
      // While the child has not ended, its group id is still its own.
      if (!HasEnded(run->pidfd)) ::kill(-run->pid, SIGKILL);
      SignalPidfd(run->pidfd, SIGKILL);
      wait_fd = ::fcntl(run->pidfd, F_DUPFD_CLOEXEC, 0);
    }
    // Not started yet: it is killed as soon as its gateway says it started.
    run->End(LostRun());
  }
  if (wait_fd >= 0) {
    WaitEnded(wait_fd, 2000);
    ::close(wait_fd);
  }
}

void TWarmPool::Loop() {
  std::vector<std::uint64_t> ready;
  while (!stopping_.load()) {
    ready.clear();
    if (!poll_.Wait(kCheckMs, [&](std::uint64_t tag) { ready.push_back(tag); })) break;
    std::lock_guard lock(mutex_);
    for (const std::uint64_t tag : ready) {
      if ((tag & kGatewayTag) != 0) {
        if (auto it = gateways_.find(static_cast<std::uint32_t>(tag)); it != gateways_.end()) OnMessages(*it->second);
      } else if ((tag & kSpawnedTag) != 0) {
        const int fd = static_cast<int>(static_cast<std::uint32_t>(tag));
        auto it = spawned_.find(fd);
        if (it == spawned_.end()) continue;
        auto run = it->second;
        std::lock_guard run_lock(run->mutex);
        if (auto status = run->spawned->TryWait()) {
          run->End(RunOutcome{false, true, {}, *status});
          poll_.Remove(fd);
          spawned_.erase(it);
        }
      }
    }
    if (stopping_.load()) break;
    CheckSilence();
    EnsureGateways();
  }
}

void TWarmPool::OnMessages(GatewayProcess& g) {
  const std::uint32_t serial = g.serial;
  for (;;) {
    char buffer[512];
    iovec iov{buffer, sizeof buffer};
    union {
      char control[CMSG_SPACE(sizeof(int))];
      cmsghdr align;
    } control{};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control.control;
    msg.msg_controllen = sizeof control.control;
    const ssize_t n = ::recvmsg(g.sock, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) return Lose(serial, n < 0);  // end of file: the gateway has ended
    int passed = -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c))
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) std::memcpy(&passed, CMSG_DATA(c), sizeof passed);
    g.last_heard = Clock::now();
    OnMessage(g, std::string(buffer, static_cast<std::size_t>(n)), passed);
    if (g.retiring && g.runs.empty()) return Lose(serial, true);
  }
}

void TWarmPool::OnMessage(GatewayProcess& g, const std::string& text, int passed_fd) {
  const auto words = Split(text, ' ');
  const auto it = words.size() >= 2 ? g.runs.find(words[1]) : g.runs.end();
  if (text == "Q") g.retiring = true;
  if (it == g.runs.end()) {
    if (passed_fd >= 0) ::close(passed_fd);
    return;
  }
  const std::shared_ptr<Run> run = it->second;
  std::lock_guard run_lock(run->mutex);
  if (words[0] == "P" && words.size() == 3) {
    run->started = true;
    run->pid = static_cast<pid_t>(StrToIntDef(words[2], -1));
    if (!run->resident && run->pidfd < 0) run->pidfd = passed_fd;
    else if (passed_fd >= 0) ::close(passed_fd);
    if (run->kill_requested) {
      if (run->resident) ::kill(g.process.Pid(), SIGKILL);
      else if (run->pidfd >= 0 && !HasEnded(run->pidfd)) ::kill(-run->pid, SIGKILL);
    }
    return;
  }
  if (passed_fd >= 0) ::close(passed_fd);
  if (words[0] != "E" && words[0] != "B") return;
  g.runs.erase(it);
  --(run->resident ? g.resident : g.forked);
  if (words[0] == "E") run->End(RunOutcome{false, true, {}, static_cast<int>(StrToIntDef(words.size() > 2 ? words[2] : "", 0))});
  else SpawnInstead(*run, run);
}

void TWarmPool::Lose(std::uint32_t serial, bool kill) {
  auto it = gateways_.find(serial);
  if (it == gateways_.end()) return;
  std::unique_ptr<GatewayProcess> g = std::move(it->second);
  gateways_.erase(it);
  poll_.Remove(g->sock);
  ::close(g->sock);
  g->sock = -1;
  // A gateway that closed its socket is ending: its own status tells how a resident
  // program ended it.
  std::optional<int> status = kill ? std::nullopt : g->process.WaitFor(std::chrono::milliseconds(200));
  if (!status) {
    g->process.KillGroup();
    status = g->process.TryWait();
  }
  const auto now = Clock::now();
  if (!g->retiring && now - g->started < limits_.short_life) {
    if (++quick_deaths_ >= 3) {
      paused_until_ = now + limits_.restart_pause;
      quick_deaths_ = 0;
    }
  } else if (!g->retiring) {
    quick_deaths_ = 0;
  }
  for (auto& [id, run] : g->runs) {
    std::lock_guard run_lock(run->mutex);
    if (run->outcome) continue;
    if (!run->started) {
      SpawnInstead(*run, run);
    } else if (run->resident) {
      run->End(RunOutcome{false, true, {}, status.value_or(0)});
    } else {
      // Its child died with the gateway (it never outlives it); anything it started
      // in its group goes too.
      if (run->pidfd >= 0 && !HasEnded(run->pidfd)) ::kill(-run->pid, SIGKILL);
      run->End(LostRun());
    }
  }
}

void TWarmPool::SpawnInstead(Run& run, const std::shared_ptr<Run>& shared) {
  run.gateway = 0;
  if (run.outcome || run.kill_requested) return;
  if (stopping_.load()) return run.End(LostRun());
  try {
    run.spawned.emplace(TChildProcess::Start(run.launch));
  } catch (const std::exception&) {
    return run.End(RunOutcome{true, false, "Error on Task.Exec, no execute", 0});
  }
  run.started = true;
  run.pid = run.spawned->Pid();
  const int fd = run.spawned->Pidfd();
  if (fd >= 0) {
    poll_.Add(fd, kSpawnedTag | static_cast<std::uint32_t>(fd));
    spawned_[fd] = shared;
  } else {
    spawned_[-run.pid] = shared;  // no pidfd: CheckSilence polls it
  }
}

void TWarmPool::CheckSilence() {
  const auto now = Clock::now();
  std::vector<std::uint32_t> silent;
  for (auto& [serial, g] : gateways_) {
    std::optional<Clock::time_point> oldest;
    bool in_call = false;
    for (auto& [id, run] : g->runs) {
      std::lock_guard run_lock(run->mutex);
      if (run->started && run->resident && !run->outcome) in_call = true;
      if (!run->started && (!oldest || run->sent < *oldest)) oldest = run->sent;
    }
    // A gateway in a resident call answers when the call ends (or its time limit ends
    // it); else every run sent is answered at once.
    if (oldest && !in_call && now - std::max(*oldest, g->last_heard) > limits_.silence) silent.push_back(serial);
  }
  for (std::uint32_t serial : silent) Lose(serial, true);
  for (auto it = spawned_.begin(); it != spawned_.end();) {
    if (it->first >= 0) {
      ++it;
      continue;
    }
    auto run = it->second;
    std::lock_guard run_lock(run->mutex);
    if (auto status = run->spawned->TryWait()) {
      run->End(RunOutcome{false, true, {}, *status});
      it = spawned_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace tessaly::cobol
