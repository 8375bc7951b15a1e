// The five-hourly sweep of stale work files, on a controller that never listens.
#include "server/controller.hpp"

#include <gtest/gtest.h>
#include <utime.h>

#include <future>
#include <thread>

#include "common/files.hpp"
#include "server/event_loop.hpp"
#include "support/temp_dir.hpp"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Writes a one-byte file, then sets both its access and modification times to `when`, so each
// file's age comes from the test and not from the moment it was written; a failing utime ends only
// this helper, not the calling test.
void Touch(const fs::path& path, std::chrono::system_clock::time_point when) {
  write_file_atomic(path, "x");
  const time_t t = std::chrono::system_clock::to_time_t(when);
  struct utimbuf times{t, t};
  ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

TEST(ControllerCleanup, RemovesOnlyStaleWorkFiles) {
  test::TempDir home;
  const fs::path temp = home / "tmp";
  const fs::path reports = home / "httpdoc" / "rep";
  fs::create_directories(temp);
  fs::create_directories(reports);
  // The settings point TempDir at the temp folder and give RepDir as the relative "rep"; the
  // reports folder made at httpdoc/rep is where the rows below expect the sweep to reach.
  write_file_atomic(home / "tessaly.dat", "<W><General><TempDir>" + temp.string() +
                                              "</TempDir></General><COBCGI><RepDir>rep</RepDir></COBCGI></W>");
  EventLoop loop;
  THeadlessWindow window;
  TServerController controller(loop, home.path(), window);
  controller.LoadAndApply();

  const auto now = std::chrono::system_clock::now();
  struct Row { fs::path file; bool old; bool removed; };
  // Stale rows are set six hours back, fresh ones one hour. Removed: extensionless session files,
  // .var, .LIS (upper case too) and old reports. Kept: .err, other names, and anything younger
  // than five hours.
  const Row rows[] = {
      {temp / "sess_abcdefghijklmnopq1", true, true},  // session files have no extension
      {temp / "14305512.var", true, true},
      {temp / "14305512.LIS", true, true},
      {temp / "14305512.err", true, false},            // error files stay
      {temp / "upload.txt", true, false},
      {temp / "14305599.var", false, false},           // not five hours old yet
      {temp / "sess_newsessionabcdefg2", false, false},
      {reports / "14305512.pdf", true, true},
      {reports / "fresh.pdf", false, false},
  };
  for (const auto& r : rows) Touch(r.file, r.old ? now - 6h : now - 1h);
  // The same `now` that aged the files is handed in, so the six-hour and one-hour ages cannot
  // drift across the five-hour line while the test runs.
  controller.CleanTempFiles(now);
  for (const auto& r : rows) EXPECT_EQ(fs::exists(r.file), !r.removed) << r.file;
}

TEST(ControllerCleanup, SweepRunsOnAWorkerAndReportsBackOnTheLoop) {
  test::TempDir home;
  const fs::path temp = home / "tmp";
  fs::create_directories(temp);
  write_file_atomic(home / "tessaly.dat", "<W><General><TempDir>" + temp.string() + "</TempDir></General></W>");
  EventLoop loop;
  THeadlessWindow window;
  TServerController controller(loop, home.path(), window);
  controller.LoadAndApply();
  // Two thousand stale files give the sweep enough work that it is still busy after the request
  // returns.
  for (int i = 0; i < 2000; ++i) Touch(temp / (std::to_string(i) + ".var"), std::chrono::system_clock::now() - 6h);

  std::thread runner([&] { loop.run(); });
  std::promise<std::thread::id> loop_id;
  // A posted task that records its thread gives the loop thread's id to compare against below.
  loop.post([&] { loop_id.set_value(std::this_thread::get_id()); });
  const auto loop_thread = loop_id.get_future().get();
  std::promise<std::pair<std::thread::id, bool>> finished;
  std::promise<std::thread::id> asked_from;
  loop.post([&] {
    asked_from.set_value(std::this_thread::get_id());
    // CleanTempFilesLater must agree to schedule the sweep. Its callback records the thread it
    // runs on and whether the folder is already empty, which shows the report comes back on the
    // loop only after the work is done.
    ASSERT_TRUE(controller.CleanTempFilesLater([&] {
      finished.set_value({std::this_thread::get_id(), fs::is_empty(temp)});
    }));
  });
  EXPECT_EQ(asked_from.get_future().get(), loop_thread);
  const auto [done_thread, emptied] = finished.get_future().get();
  EXPECT_EQ(done_thread, loop_thread);
  EXPECT_TRUE(emptied);
  // The loop runs until stopped, so it is stopped before the runner thread can be joined.
  loop.stop();
  runner.join();
}

}  // namespace
}  // namespace tessaly
