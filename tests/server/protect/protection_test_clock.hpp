#pragma once
// A clock the test moves by hand, which also keeps the protection's delayed answers:
// a wait fires when Advance moves the clock past its end, not when time passes.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "common/dates.hpp"
#include "server/loop/event_loop.hpp"
#include "server/protect/protection.hpp"

namespace tessaly::test {

class TestClock : public TDelayTimers {
 public:
  /** loop: where due waits run (posted); none: they run in Advance. */
  explicit TestClock(EventLoop* loop = nullptr) : loop_(loop) {}

  Clock::time_point Now() const {
    std::lock_guard lock(mutex_);
    return now_;
  }
  std::function<Clock::time_point()> Fn() {
    return [this] { return Now(); };
  }

  std::shared_ptr<void> Start(std::chrono::milliseconds delay, std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    auto wait = std::make_shared<Wait>(Wait{now_ + delay, std::move(fn)});
    waits_.push_back(wait);
    return wait;
  }

  /** Moves the clock by d and runs every wait that is due and still wanted. */
  void Advance(std::chrono::milliseconds d) {
    std::vector<std::function<void()>> due;
    {
      std::lock_guard lock(mutex_);
      now_ += d;
      std::vector<std::weak_ptr<Wait>> left;
      for (auto& weak : waits_) {
        auto wait = weak.lock();
        if (!wait) continue;
        if (wait->end <= now_) due.push_back(wait->fn);
        else left.push_back(weak);
      }
      waits_ = std::move(left);
    }
    for (auto& fn : due) {
      if (loop_) loop_->Post(fn);
      else fn();
    }
  }

  /** Waits started and neither run nor cancelled. */
  std::size_t Pending() const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& weak : waits_) n += weak.expired() ? 0 : 1;
    return n;
  }

 private:
  struct Wait {
    Clock::time_point end;
    std::function<void()> fn;
  };
  EventLoop* loop_;
  mutable std::mutex mutex_;
  // A fixed day, so that a test reads the same at every run.
  Clock::time_point now_ = Clock::from_time_t(1781510400);  // 2026-06-15 08:00 UTC
  std::vector<std::weak_ptr<Wait>> waits_;
};

}  // namespace tessaly::test
