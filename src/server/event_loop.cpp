/*
 * Wraps one Boost.Asio io_context in a loop that runs until stopped, takes posted work and signal
 * callbacks, and drives Timers that share its context. Each Timer keeps its state in a shared Impl
 * that pending waits reach only through a weak pointer, so a wait that outlives its Timer does
 * nothing. A generation counter, bumped by every stop, lets a stale wait tell itself apart from
 * the current one.
 */
#include "server/event_loop.hpp"

#include "server/event_loop_impl.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

namespace tessaly {

namespace asio = boost::asio;

EventLoop::EventLoop() : impl_(std::make_unique<Impl>()) {}
EventLoop::~EventLoop() = default;

void EventLoop::run() {
  // The work guard keeps run from returning while idle; restart lets a loop ended by stop run
  // again.
  auto guard = asio::make_work_guard(impl_->io);
  impl_->io.restart();
  impl_->io.run();
}

void EventLoop::stop() { impl_->io.stop(); }

void EventLoop::post(std::function<void()> fn) { asio::post(impl_->io, std::move(fn)); }

void EventLoop::on_signals(std::initializer_list<int> signals, std::function<void(int)> fn) {
  auto set = std::make_unique<asio::signal_set>(impl_->io);
  for (int s : signals) set->add(s);
  auto* raw = set.get();
  auto handler = std::make_shared<std::function<void(const boost::system::error_code&, int)>>();
  *handler = [raw, fn = std::move(fn), weak = std::weak_ptr(handler)](const boost::system::error_code& ec, int sig) {
    // An error, such as the set being cancelled, ends the chain of waits.
    if (ec) return;
    fn(sig);
    // The strong reference lives in signal_handlers, so the lambda holds only a weak one and no
    // cycle keeps it alive.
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

Timer::Timer(EventLoop& loop) : impl_(std::make_shared<Impl>(loop.impl().io)) {}

Timer::~Timer() { stop(); }

namespace {

void arm(const std::shared_ptr<Timer::Impl>& impl) {
  impl->timer.expires_after(impl->interval);
  // Snapshot: start arms with generation g; a stop bumps it to g+1, so a completion already queued
  // for g returns without calling fn.
  const auto generation = impl->generation;
  impl->timer.async_wait([weak = std::weak_ptr(impl), generation](const boost::system::error_code& ec) {
    auto self = weak.lock();
    if (!self || ec || !self->active || self->generation != generation) return;
    // A one-shot timer is marked inactive before fn runs, so fn sees active() false and may start
    // it again.
    if (!self->repeat) self->active = false;
    try {
      auto fn = self->fn;  // the handler may restart or stop the timer
      fn();
    } catch (...) {
      // Housekeeping never stops the server.
    }
    // If fn stopped or restarted the timer the generation moved on; re-arming here would add a
    // second wait beside the restart's own.
    if (self->active && self->repeat && self->generation == generation) arm(self);
  });
}

}  // namespace

void Timer::start(std::chrono::milliseconds interval, bool repeat, std::function<void()> fn) {
  stop();
  impl_->interval = interval;
  impl_->repeat = repeat;
  impl_->fn = std::move(fn);
  impl_->active = true;
  arm(impl_);
}

void Timer::stop() noexcept {
  if (!impl_) return;
  impl_->active = false;
  ++impl_->generation;
  impl_->timer.cancel();
}

bool Timer::active() const noexcept { return impl_ && impl_->active; }

}  // namespace tessaly
