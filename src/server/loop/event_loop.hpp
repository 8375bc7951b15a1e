#pragma once
// The server's one event-loop thread: every socket, timer and signal of the core runs
// on it. Other threads reach it only through Post().

#include <chrono>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>

namespace tessaly {

class EventLoop {
 public:
  EventLoop();
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  /** Runs handlers on the calling thread until Stop(). */
  void Run();
  /** Makes Run() return; safe from any thread. */
  void Stop();
  /** Queues fn to run on the loop thread; safe from any thread. */
  void Post(std::function<void()> fn);
  /** Calls fn on the loop thread whenever one of the signals arrives. */
  void OnSignals(std::initializer_list<int> signals, std::function<void(int)> fn);

  /** Runs work on one of the loop's worker threads, then done (when given) on the loop
   *  thread. Work that grows with a request (compressing, listing a folder, sweeping a
   *  folder) goes here so that the loop only moves bytes and decides. Returns false,
   *  and runs nothing, when kMaxQueued jobs are already waiting: the caller then does
   *  the cheaper thing (or refuses). Safe from any thread. */
  bool RunOffLoop(std::function<void()> work, std::function<void()> done = {});
  static constexpr std::size_t kWorkers = 2;
  static constexpr std::size_t kMaxQueued = 256;

  struct Impl;
  Impl& Internals() noexcept { return *impl_; }

 private:
  struct Workers;
  std::unique_ptr<Impl> impl_;
  std::unique_ptr<Workers> workers_;  ///< made at the first run_off_loop; joined first
  std::once_flag workers_made_;
};

/** A timer on the loop. A repeating timer waits its interval again only after its
 *  handler returned, so a slow handler never runs twice at once. */
class Timer {
 public:
  explicit Timer(EventLoop& loop);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  void Start(std::chrono::milliseconds interval, bool repeat, std::function<void()> fn);
  void Stop() noexcept;
  bool Active() const noexcept;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace tessaly
