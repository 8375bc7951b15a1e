#include "server/cobol/run_watcher.hpp"

#include <unistd.h>

#include <cerrno>
#include <tuple>
#include <system_error>
#include <vector>

namespace tessaly::cobol {

namespace {
// With a time limit of 0 the runner polls: this is how often.
constexpr auto kPollSlice = std::chrono::milliseconds(20);
// Without a pidfd (old kernels) children are polled this often.
constexpr auto kNoPidfdSlice = std::chrono::milliseconds(50);

std::chrono::milliseconds SliceOf(long long timeout_seconds) {
  if (timeout_seconds == 0) return kPollSlice;
  if (timeout_seconds < 0) return std::chrono::hours(24 * 365);
  return std::chrono::seconds(timeout_seconds);
}

// When a run must next be looked at: the end of its slice, and soon for a run without a
// pidfd (keyed by its negated pid), whose end only polling finds.
// A child this process started: its pidfd, its wait status.
class TSpawnedChild : public TRunChild {
 public:
  explicit TSpawnedChild(TChildProcess child) : child_(std::move(child)) {}
  int Fd() const noexcept override { return child_.Pidfd(); }
  pid_t Pid() const noexcept override { return child_.Pid(); }
  std::optional<RunOutcome> TryEnd() override {
    if (auto status = child_.TryWait()) return RunOutcome{false, true, {}, *status};
    return std::nullopt;
  }
  void KillGroup() override { child_.KillGroup(); }
  void Release() noexcept override { child_.Release(); }

 private:
  TChildProcess child_;
};

std::chrono::steady_clock::time_point DueOf(int key, std::chrono::steady_clock::time_point slice_end,
                                            std::chrono::steady_clock::time_point now) {
  return key >= 0 ? slice_end : std::min(slice_end, now + kNoPidfdSlice);
}
}  // namespace

TRunWatcher::TRunWatcher() : poll_("run watcher") {
  thread_ = std::thread([this] { Loop(); });
}

TRunWatcher::~TRunWatcher() {
  stopping_.store(true);
  poll_.Wake();
  if (thread_.joinable()) thread_.join();
  // Programs still running die with the server's watcher; nobody waits for them.
  std::map<int, std::shared_ptr<TRunTarea>> left;
  {
    std::lock_guard lock(mutex_);
    left.swap(runs_);
  }
  for (auto& [fd, run] : left) {
    if (run->detached_) {
      run->child_->Release();
      continue;
    }
    run->child_->KillGroup();
    Finish(run, RunOutcome{true, true, "Task terminated", 0});
  }
}

void TRunWatcher::StartDetached(const ChildSpec& launch, Callback on_end) {
  auto run = Watch(&launch, nullptr, -1, std::move(on_end), true);
  (void)run;
}

std::shared_ptr<TRunTarea> TRunWatcher::Start(const ChildSpec& launch, long long timeout_seconds, Callback on_end) {
  return Watch(&launch, nullptr, timeout_seconds, std::move(on_end), false);
}

std::shared_ptr<TRunTarea> TRunWatcher::Adopt(std::unique_ptr<TRunChild> child, long long timeout_seconds,
                                              Callback on_end) {
  return Watch(nullptr, std::move(child), timeout_seconds, std::move(on_end), false);
}

std::shared_ptr<TRunTarea> TRunWatcher::Watch(const ChildSpec* launch, std::unique_ptr<TRunChild> child,
                                              long long timeout_seconds, Callback on_end, bool detached) {
  auto run = std::make_shared<TRunTarea>();
  run->detached_ = detached;
  run->on_end_ = std::move(on_end);
  run->timeout_seconds_ = timeout_seconds;
  try {
    run->child_ = child ? std::move(child) : std::make_unique<TSpawnedChild>(TChildProcess::Start(*launch));
  } catch (const std::exception&) {
    Finish(run, RunOutcome{true, false, "Error on Task.Exec, no execute", 0});
    return run;
  }
  run->pid_ = run->child_->Pid();
  run->start_ = Clock::now();
  run->slice_end_ = run->start_ + SliceOf(timeout_seconds);
  const int fd = run->child_->Fd();
  const int key = fd >= 0 ? fd : -run->pid_;
  const auto due = DueOf(key, run->slice_end_, run->start_);
  bool sooner = false;
  {
    // The run is in the map and in epoll before the watcher can look at it: a child
    // that ends at once is either reaped by a check that finds the run, or reported by
    // its pidfd, never a readable pidfd without a run.
    std::lock_guard lock(mutex_);
    runs_[key] = run;
    if (fd >= 0) poll_.Add(fd, static_cast<std::uint64_t>(fd));
    sooner = due < next_check_;
    if (sooner) next_check_ = due;
  }
  // The watcher sleeps until its next check; it only needs waking when this run's
  // check comes sooner. A program's end wakes it through the pidfd.
  if (sooner) poll_.Wake();
  return run;
}

std::size_t TRunWatcher::Running() const {
  std::lock_guard lock(mutex_);
  return runs_.size();
}

void TRunWatcher::Finish(const std::shared_ptr<TRunTarea>& run, RunOutcome outcome) {
  if (run->finished_.exchange(true)) return;
  // The callback usually holds its execution, which holds the run: drop it after the
  // call so the two can be freed.
  auto on_end = std::move(run->on_end_);
  run->on_end_ = nullptr;
  if (on_end) {
    try {
      on_end(outcome);
    } catch (...) {
      // The callback belongs to the execution; its failures must not stop the watcher.
    }
  }
}

int TRunWatcher::NextTimeoutMs(Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  if (next_check_ == Clock::time_point::max()) return 3600 * 1000;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(next_check_ - now).count();
  return static_cast<int>(std::clamp<long long>(ms + 1, 0, 3600 * 1000));
}

void TRunWatcher::Check(const std::vector<int>& ended_fds, Clock::time_point now) {
  // The runs to look at are taken under the lock; waiting for and killing children
  // happen without it (only this thread reaps or kills), so Start never waits for a
  // waitpid or a kill.
  std::vector<std::pair<int, std::shared_ptr<TRunTarea>>> look;
  bool due = false;
  {
    std::lock_guard lock(mutex_);
    due = now >= next_check_;
    if (due) {
      // The time limits, aborts and runs without a pidfd: all runs are looked at.
      next_check_ = Clock::time_point::max();
      look.assign(runs_.begin(), runs_.end());
    } else {
      // Programs whose pidfd says they ended.
      for (int fd : ended_fds)
        if (auto it = runs_.find(fd); it != runs_.end()) look.emplace_back(*it);
    }
  }

  std::vector<std::tuple<int, std::shared_ptr<TRunTarea>, RunOutcome>> ended;
  Clock::time_point next = Clock::time_point::max();
  for (auto& [key, run] : look) {
    if (auto outcome = run->child_->TryEnd()) {
      ended.emplace_back(key, run, std::move(*outcome));
      continue;
    }
    if (!due) continue;
    const char* reason = nullptr;
    bool timed_out = false;
    long long whole_seconds = 0;
    if (now >= run->slice_end_) {
      whole_seconds = std::chrono::duration_cast<std::chrono::seconds>(now - run->start_).count();
      timed_out = !run->abort_.load() && run->timeout_seconds_ >= 0 && whole_seconds > run->timeout_seconds_;
      if (run->abort_.load()) reason = "Task terminated";
      else if (timed_out) reason = "Task MaxExec exceded";
      if (reason == nullptr) run->slice_end_ = now + SliceOf(run->timeout_seconds_);
    }
    if (reason == nullptr) {
      next = std::min(next, DueOf(key, run->slice_end_, now));
      continue;
    }
    run->child_->KillGroup();
    ended.emplace_back(key, run, RunOutcome{true, true, reason, 0, timed_out, whole_seconds});
  }

  {
    std::lock_guard lock(mutex_);
    for (auto& [key, run, outcome] : ended) {
      auto it = runs_.find(key);
      // The run is still open (its pidfd with it) while it is dropped: the number
      // cannot have been reused yet.
      if (it == runs_.end() || it->second != run) continue;
      if (key >= 0) poll_.Remove(key);
      runs_.erase(it);
    }
    // Start may have asked for a sooner check meanwhile.
    if (due) next_check_ = std::min(next_check_, next);
  }
  // Callbacks run without the lock: they may start new programs.
  for (auto& [key, run, outcome] : ended) Finish(run, outcome);
}

void TRunWatcher::Loop() {
  std::vector<int> ended_fds;
  while (!stopping_.load()) {
    ended_fds.clear();
    const bool ok = poll_.Wait(NextTimeoutMs(Clock::now()),
                               [&](std::uint64_t tag) { ended_fds.push_back(static_cast<int>(tag)); });
    if (!ok) break;
    if (stopping_.load()) break;
    Check(ended_fds, Clock::now());
  }
}

}  // namespace tessaly::cobol
