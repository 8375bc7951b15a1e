/*
 * Runs the server's io_context on the thread that calls Run, plus a small pool of worker threads
 * for heavy jobs and a timer guarded by a generation count. RunOffLoop creates the Workers on
 * first use. A job's work runs on a worker, and its done is then posted back onto the io_context,
 * so done runs only while Run is running. Signal sets and their handlers are owned by Impl for the
 * loop's lifetime. A Timer keeps its state in a shared Impl that pending waits reach only through
 * a weak_ptr.
 */
#include "server/loop/event_loop.hpp"

#include "server/loop/event_loop_impl.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace tessaly {

namespace asio = boost::asio;

/** A few threads taking jobs from one bounded queue. */
struct EventLoop::Workers {
  struct Job {
    std::function<void()> work;
    std::function<void()> done;
  };

  explicit Workers(asio::io_context& context) : io(context) {
    for (std::size_t i = 0; i < kWorkers; ++i) threads.emplace_back([this] { Serve(); });
  }
  ~Workers() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    wake.notify_all();
    for (auto& t : threads) t.join();
  }

  bool Add(Job job) {
    {
      std::lock_guard lock(mutex);
      // At kMaxQueued (256) waiting jobs the job is refused; a job already taken by a worker no
      // longer counts.
      if (queue.size() >= kMaxQueued) return false;
      queue.push_back(std::move(job));
    }
    wake.notify_one();
    return true;
  }

  void Serve() {
    while (true) {
      Job job;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [this] { return stopping || !queue.empty(); });
        if (stopping) return;  // jobs still queued are dropped: the loop is going away
        job = std::move(queue.front());
        queue.pop_front();
      }
      try {
        job.work();
      } catch (...) {
        // A job reports its own failures through done; nothing escapes a worker.
      }
      // done is posted after work, whether work returned or threw.
      if (job.done) asio::post(io, std::move(job.done));
    }
  }

  asio::io_context& io;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Job> queue;
  bool stopping = false;
  std::vector<std::thread> threads;
};

EventLoop::EventLoop() : impl_(std::make_unique<Impl>()) {}
// Joins the workers in the destructor body, before any member is destroyed, because a done they
// post needs the io inside impl_ to still exist.
EventLoop::~EventLoop() { workers_.reset(); }

bool EventLoop::RunOffLoop(std::function<void()> work, std::function<void()> done) {
  std::call_once(workers_made_, [this] { workers_ = std::make_unique<Workers>(impl_->io); });
  return workers_->Add({std::move(work), std::move(done)});
}

void EventLoop::Run() {
  // The guard keeps run() from returning when no handler is pending; restart() lets Run be called
  // again after an earlier Stop.
  auto guard = asio::make_work_guard(impl_->io);
  impl_->io.restart();
  impl_->io.run();
}

void EventLoop::Stop() { impl_->io.stop(); }

void EventLoop::Post(std::function<void()> fn) { asio::post(impl_->io, std::move(fn)); }

void EventLoop::OnSignals(std::initializer_list<int> signals, std::function<void(int)> fn) {
  auto set = std::make_unique<asio::signal_set>(impl_->io);
  for (int s : signals) set->add(s);
  auto* raw = set.get();
  auto handler = std::make_shared<std::function<void(const boost::system::error_code&, int)>>();
  *handler = [raw, fn = std::move(fn), weak = std::weak_ptr(handler)](const boost::system::error_code& ec, int sig) {
    if (ec) return;
    fn(sig);
    if (auto self = weak.lock()) raw->async_wait(*self);
  };
  raw->async_wait(*handler);
  // The handler keeps itself alive through the pending wait; the set lives with the loop.
  impl_->signals.push_back(std::move(set));
  impl_->signal_handlers.push_back(handler);
}

struct Timer::Impl {
  explicit Impl(asio::io_context& io) : timer(io) {}
  asio::steady_timer timer;
  std::chrono::milliseconds interval{0};
  bool repeat = false;
  bool active = false;
  std::uint64_t generation = 0;
  std::function<void()> fn;
};

Timer::Timer(EventLoop& loop) : impl_(std::make_shared<Impl>(loop.Internals().io)) {}

Timer::~Timer() { Stop(); }

namespace {

void Arm(const std::shared_ptr<Timer::Impl>& impl) {
  impl->timer.expires_after(impl->interval);
  const auto generation = impl->generation;
  impl->timer.async_wait([weak = std::weak_ptr(impl), generation](const boost::system::error_code& ec) {
    auto self = weak.lock();
    // The generation test ignores a wait left from an earlier Start. For example, Start, then Stop
    // (generation 0 to 1), then Start again: the first wait's handler compares 0 with 1 and
    // returns, even if it completed before cancel reached it.
    if (!self || ec || !self->active || self->generation != generation) return;
    if (!self->repeat) self->active = false;
    try {
      auto fn = self->fn;  // the handler may restart or stop the timer
      fn();
    } catch (...) {
      // Housekeeping never stops the server.
    }
    // Re-arms only after fn returned, and not when fn stopped or restarted the timer.
    if (self->active && self->repeat && self->generation == generation) Arm(self);
  });
}

}  // namespace

void Timer::Start(std::chrono::milliseconds interval, bool repeat, std::function<void()> fn) {
  Stop();
  impl_->interval = interval;
  impl_->repeat = repeat;
  impl_->fn = std::move(fn);
  impl_->active = true;
  Arm(impl_);
}

void Timer::Stop() noexcept {
  if (!impl_) return;
  impl_->active = false;
  ++impl_->generation;
  impl_->timer.cancel();
}

bool Timer::Active() const noexcept { return impl_ && impl_->active; }

}  // namespace tessaly
