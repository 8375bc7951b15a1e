#include "server/loop/event_loop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace tessaly {
namespace {

TEST(EventLoop, WorkRunsOffTheLoopAndItsEndOnIt) {
  EventLoop loop;
  std::thread runner([&] { loop.Run(); });
  std::promise<std::thread::id> loop_id;
  loop.Post([&] { loop_id.set_value(std::this_thread::get_id()); });
  const auto loop_thread = loop_id.get_future().get();

  std::thread::id work_thread;
  std::promise<std::thread::id> done_thread;
  ASSERT_TRUE(loop.RunOffLoop([&] { work_thread = std::this_thread::get_id(); },
                                [&] { done_thread.set_value(std::this_thread::get_id()); }));
  EXPECT_EQ(done_thread.get_future().get(), loop_thread);
  EXPECT_NE(work_thread, loop_thread);
  EXPECT_NE(work_thread, std::this_thread::get_id());

  // A job that throws still has its end run; the workers go on.
  std::promise<void> after_throw;
  ASSERT_TRUE(loop.RunOffLoop([] { throw std::runtime_error("boom"); }, [&] { after_throw.set_value(); }));
  after_throw.get_future().get();
  loop.Stop();
  runner.join();
}

TEST(EventLoop, QueueOfWorkHasACap) {
  EventLoop loop;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> ran{0};
  // The workers are held busy; the queue behind them fills to its cap and no further.
  std::size_t accepted = 0;
  for (std::size_t i = 0; i < EventLoop::kWorkers + EventLoop::kMaxQueued + 10; ++i)
    if (loop.RunOffLoop([&ran, released] { released.wait(); ++ran; })) ++accepted;
  EXPECT_GE(accepted, EventLoop::kMaxQueued);
  EXPECT_LE(accepted, EventLoop::kMaxQueued + EventLoop::kWorkers);
  release.set_value();
  // The loop goes away with jobs pending: destruction joins the workers, nothing hangs.
}

}  // namespace
}  // namespace tessaly
