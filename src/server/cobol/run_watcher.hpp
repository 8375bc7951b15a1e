#pragma once
// The program runner. Every running COBOL program is watched by one shared thread
// (epoll over the children's pidfds), never by a thread of its own: a program that
// ends is reported at once; the time limit and an abort are checked whenever a wait
// slice of TimeoutRuntime seconds ends, so a program that never ends is killed about
// twice TimeoutRuntime after its start.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/child_process.hpp"
#include "server/cobol/wake_poll.hpp"

namespace tessaly::cobol {

/** How a run ended. */
struct RunOutcome {
  bool aborted = false;   ///< start failure, abort or time limit
  bool started = true;    ///< false when the program could not be started
  std::string message;    ///< "Task terminated", "Task MaxExec exceded", ...
  int wait_status = 0;    ///< the child's wait status when it ended by itself
  bool timed_out = false;      ///< killed for its time limit ("Task MaxExec exceded")
  long long seconds_run = 0;   ///< when timed_out: the whole seconds it had run
};

/** A running program as the watcher sees it: a child started here, or one that a warm
 *  gateway runs for the server. */
class TRunChild {
 public:
  virtual ~TRunChild() = default;
  /** A descriptor that becomes readable when the program has ended; -1: none, the
   *  watcher polls. */
  virtual int Fd() const noexcept = 0;
  virtual pid_t Pid() const noexcept = 0;
  /** How the program ended, once it has. Never blocks. */
  virtual std::optional<RunOutcome> TryEnd() = 0;
  /** SIGKILL to the program's whole process group; it is gone when this returns. */
  virtual void KillGroup() = 0;
  /** Forgets the program without killing it. */
  virtual void Release() noexcept = 0;
};

class TRunWatcher;

/** One running program (`TRunTarea`). */
class TRunTarea {
 public:
  /** Asks the run to stop: the child is killed with its process group when the
   *  current wait slice ends, and the run ends with "Task terminated". */
  void Stop() noexcept { abort_.store(true); }
  pid_t Pid() const noexcept { return pid_; }
  bool Finished() const noexcept { return finished_.load(); }

 private:
  friend class TRunWatcher;
  std::unique_ptr<TRunChild> child_;
  pid_t pid_ = -1;
  long long timeout_seconds_ = 30;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point slice_end_;
  std::function<void(const RunOutcome&)> on_end_;
  std::atomic<bool> abort_{false};
  std::atomic<bool> finished_{false};
  bool detached_ = false;
};

class TRunWatcher {
 public:
  using Callback = std::function<void(const RunOutcome&)>;
  using Clock = std::chrono::steady_clock;

  TRunWatcher();
  /** Kills every program still running (with its group) and ends the thread. */
  ~TRunWatcher();
  TRunWatcher(const TRunWatcher&) = delete;
  TRunWatcher& operator=(const TRunWatcher&) = delete;

  /** Starts a program. on_end runs exactly once, on the watcher thread, when the
   *  program has ended by itself (not aborted, whatever its exit code) or was killed;
   *  when the program cannot be started it runs before Start returns, with
   *  "Error on Task.Exec, no execute". timeout_seconds: the wait slice; 0 polls and
   *  kills after one whole second; negative means no limit. */
  std::shared_ptr<TRunTarea> Start(const ChildSpec& launch, long long timeout_seconds, Callback on_end);
  /** Starts a program nobody waits for (the mail sender): it is reaped when it ends and,
   *  unlike the others, left running when the watcher closes. on_end, when given, runs
   *  once when it has ended or could not start, never when the watcher closes first. */
  void StartDetached(const ChildSpec& launch, Callback on_end = nullptr);
  /** Watches a program started elsewhere (a warm gateway's child) as Start does its own. */
  std::shared_ptr<TRunTarea> Adopt(std::unique_ptr<TRunChild> child, long long timeout_seconds, Callback on_end);

  /** Programs running now. */
  std::size_t Running() const;

 private:
  std::shared_ptr<TRunTarea> Watch(const ChildSpec* launch, std::unique_ptr<TRunChild> child,
                                   long long timeout_seconds, Callback on_end, bool detached);
  void Loop();
  void Finish(const std::shared_ptr<TRunTarea>& run, RunOutcome outcome);
  /** Reaps the programs whose pidfd fired and, when a check is due, applies the time
   *  limits and aborts of all. */
  void Check(const std::vector<int>& ended_fds, Clock::time_point now);
  int NextTimeoutMs(Clock::time_point now) const;

  TWakePoll poll_;
  mutable std::mutex mutex_;
  std::map<int, std::shared_ptr<TRunTarea>> runs_;  // by pidfd
  Clock::time_point next_check_ = Clock::time_point::max();  // the soonest slice end
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace tessaly::cobol
