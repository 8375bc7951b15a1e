/*
 * Exercises TRunWatcher, which starts a child program and returns a TRunTarea handle. It calls the
 * given callback with a RunOutcome when the child exits, runs too long, is stopped or cannot
 * start. Ended turns that callback into a future the test thread can wait on. The wait is bounded
 * at twenty seconds, so a lost report fails the test instead of hanging it.
 */
#include "server/cobol/run_watcher.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <condition_variable>
#include <future>

namespace tessaly::cobol {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Ended {
  std::promise<RunOutcome> promise;
  std::future<RunOutcome> future = promise.get_future();
  TRunWatcher::Callback RecordingCallback() {
    // The lambda captures this, so Ended must outlive the run. A promise's value can be set only
    // once, so a second report would throw std::future_error.
    return [this](const RunOutcome& o) { promise.set_value(o); };
  }
  RunOutcome Wait() {
    EXPECT_EQ(future.wait_for(20s), std::future_status::ready);
    return future.get();
  }
};

ChildSpec Shell(std::string command) { return ChildSpec{.command = std::move(command), .through_shell = true}; }

TEST(RunWatcher, AProgramThatEndsIsReportedAtOnceWhateverItsExitCode) {
  TRunWatcher watcher;
  Ended ended;
  const auto start = Clock::now();
  auto run = watcher.Start(Shell("exit 3"), 30, ended.RecordingCallback());
  RunOutcome o = ended.Wait();
  EXPECT_FALSE(o.aborted);
  EXPECT_EQ(WEXITSTATUS(o.wait_status), 3);
  EXPECT_LT(Clock::now() - start, 5s);  // not at the end of a 30-second slice
  EXPECT_TRUE(run->Finished());
  EXPECT_EQ(watcher.Running(), 0u);
}

TEST(RunWatcher, TimeLimitKillsAtTheEndOfTheSecondSlice) {
  struct Row { long long timeout; std::chrono::milliseconds at_least; };
  // A limit of 1 must not end before 1.9 s, the end of the second slice, and a limit of 0 not
  // before one second. Ten seconds is the upper bound for both rows.
  for (const Row& row : {Row{1, 1900ms}, Row{0, 1000ms}}) {
    TRunWatcher watcher;
    Ended ended;
    const auto start = Clock::now();
    auto run = watcher.Start(Shell("sleep 30"), row.timeout, ended.RecordingCallback());
    const pid_t pid = run->Pid();
    RunOutcome o = ended.Wait();
    const auto took = Clock::now() - start;
    EXPECT_TRUE(o.aborted);
    EXPECT_TRUE(o.timed_out);
    EXPECT_EQ(o.message, "Task MaxExec exceded");
    // The whole seconds it ran, past the limit: what the log tells.
    EXPECT_GT(o.seconds_run, row.timeout);
    EXPECT_LE(o.seconds_run, std::chrono::duration_cast<std::chrono::seconds>(took).count());
    EXPECT_GE(took, row.at_least) << row.timeout;
    EXPECT_LT(took, 10s) << row.timeout;
    // Signal 0 only probes for the process; the call fails once the child has been killed and
    // reaped.
    EXPECT_NE(::kill(pid, 0), 0);  // gone
  }
}

TEST(RunWatcher, StopKillsTheProgramWhenTheSliceEnds) {
  TRunWatcher watcher;
  Ended ended;
  auto run = watcher.Start(Shell("sleep 30"), 1, ended.RecordingCallback());
  run->Stop();
  RunOutcome o = ended.Wait();
  EXPECT_TRUE(o.aborted);
  EXPECT_FALSE(o.timed_out);
  EXPECT_EQ(o.message, "Task terminated");
}

TEST(RunWatcher, AProgramThatCannotStartIsReportedAtOnce) {
  TRunWatcher watcher;
  Ended ended;
  auto run = watcher.Start(ChildSpec{.command = "/no/such/runtime x"}, 30, ended.RecordingCallback());
  // A zero wait requires the outcome to be ready as soon as Start returns.
  ASSERT_EQ(ended.future.wait_for(0s), std::future_status::ready);
  RunOutcome o = ended.future.get();
  EXPECT_TRUE(o.aborted);
  EXPECT_EQ(o.message, "Error on Task.Exec, no execute");
}

TEST(RunWatcher, FiftyProgramsAtOnceAllEndOnce) {
  TRunWatcher watcher;
  std::mutex m;
  std::condition_variable cv;
  int ended = 0, failures = 0;
  std::vector<std::shared_ptr<TRunTarea>> runs;
  for (int i = 0; i < 50; ++i)
    runs.push_back(watcher.Start(Shell("sleep 0.2; exit " + std::to_string(i % 5)), 30, [&, i](const RunOutcome& o) {
      std::lock_guard lock(m);
      ++ended;
      if (o.aborted || WEXITSTATUS(o.wait_status) != i % 5) ++failures;
      cv.notify_all();
    }));
  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, 20s, [&] { return ended == 50; }));
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(watcher.Running(), 0u);
}

TEST(RunWatcher, ClosingTheWatcherKillsWhatStillRuns) {
  pid_t pid;
  Ended ended;
  {
    TRunWatcher watcher;
    // The watcher is destroyed at the end of this block while the child still sleeps. Its
    // destructor must kill the child and still deliver an aborted outcome.
    pid = watcher.Start(Shell("sleep 30"), 30, ended.RecordingCallback())->Pid();
  }
  EXPECT_TRUE(ended.Wait().aborted);
  EXPECT_NE(::kill(pid, 0), 0);
}

}  // namespace
}  // namespace tessaly::cobol
