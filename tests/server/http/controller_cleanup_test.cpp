// The five-hourly sweep of stale work files, on a controller that never listens.
#include "server/http/controller.hpp"

#include <gtest/gtest.h>
#include <utime.h>

#include <future>
#include <thread>

#include "common/files.hpp"
#include "server/loop/event_loop.hpp"
#include "common/work_folders.hpp"
#include "support/test_home.hpp"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void Touch(const fs::path& path, std::chrono::system_clock::time_point when) {
  WriteFileAtomic(path, "x");
  const time_t t = std::chrono::system_clock::to_time_t(when);
  struct utimbuf times{t, t};
  ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

TEST(ControllerCleanup, RemovesOnlyStaleWorkFiles) {
  test::TestHome home;  // TempDir tmp/
  const fs::path temp = home / "tmp";
  const fs::path reports = home / "httpdoc" / "rep";
  fs::create_directories(reports);
  home.Sections("<COBCGI><RepDir>rep</RepDir></COBCGI>");
  EventLoop loop;
  THeadlessWindow window;
  TServerController controller(loop, home.Path(), window);
  controller.LoadAndApply();

  const auto now = std::chrono::system_clock::now();
  // The private folders, made when the settings were applied.
  const TWorkFolders own = WorkFoldersOf(temp);
  const std::string hex32(32, 'a');
  struct Row { fs::path file; std::chrono::minutes age; bool removed; };
  const std::chrono::minutes old = 6h, recent = 1h;
  const Row rows[] = {
      {own.sessions / ("sess_" + std::string(64, 'f')), old, true},
      {own.sessions / ("sess_" + std::string(64, 'e')), recent, false},
      {own.work / "14305512.var", old, true},
      {own.work / (hex32 + "-upload.txt"), old, true},  // an upload whose request was lost
      {own.work / (hex32 + ".lis"), recent, false},
      // PDFs wait only while their answer is made: minutes, not hours.
      {own.reports / (hex32 + ".pdf"), 10min, true},
      {own.reports / (std::string(32, 'b') + ".pdf"), 1min, false},
      {reports / (std::string(32, 'c') + ".pdf"), 10min, true},
      {reports / (std::string(32, 'd') + ".pdf"), 1min, false},
      // What earlier versions left directly in the temporary folder.
      {temp / "sess_abcdefghijklmnopq1", old, true},  // session files have no extension
      {temp / "14305512.var", old, true},
      {temp / "14305512.LIS", old, true},
      {temp / "14305512.err", old, false},            // not the server's to judge there
      {temp / "upload.txt", old, false},
      {temp / "14305599.var", recent, false},           // not five hours old yet
      {temp / "sess_newsessionabcdefg2", recent, false},
      {reports / "14305512.pdf", old, true},
      {reports / "fresh.pdf", recent, false},
  };
  for (const auto& r : rows) Touch(r.file, now - r.age);
  controller.CleanTempFiles(now);
  for (const auto& r : rows) EXPECT_EQ(fs::exists(r.file), !r.removed) << r.file;
}

// A folder of the right name that another user could have filled is never swept into:
// the sweep goes on with the rest.
TEST(ControllerCleanup, APlantedPrivateFolderIsLeftAlone) {
  test::TestHome home;  // TempDir tmp/
  const fs::path temp = home / "tmp";
  const TWorkFolders own = WorkFoldersOf(temp);
  fs::create_directories(own.work);
  fs::permissions(own.root, fs::perms::all);  // as a folder someone else made open to all
  EventLoop loop;
  THeadlessWindow window;
  TServerController controller(loop, home.Path(), window);
  controller.LoadAndApply();
  const auto now = std::chrono::system_clock::now();
  Touch(own.work / "planted.var", now - 6h);
  Touch(temp / "14305512.var", now - 6h);
  controller.CleanTempFiles(now);
  EXPECT_TRUE(fs::exists(own.work / "planted.var"));
  EXPECT_FALSE(fs::exists(temp / "14305512.var"));
}

TEST(ControllerCleanup, SweepRunsOnAWorkerAndReportsBackOnTheLoop) {
  test::TestHome home;  // TempDir tmp/
  const fs::path temp = home / "tmp";
  EventLoop loop;
  THeadlessWindow window;
  TServerController controller(loop, home.Path(), window);
  controller.LoadAndApply();
  for (int i = 0; i < 2000; ++i) Touch(temp / (std::to_string(i) + ".var"), std::chrono::system_clock::now() - 6h);

  std::thread runner([&] { loop.Run(); });
  std::promise<std::thread::id> loop_id;
  loop.Post([&] { loop_id.set_value(std::this_thread::get_id()); });
  const auto loop_thread = loop_id.get_future().get();
  std::promise<std::pair<std::thread::id, bool>> finished;
  std::promise<std::thread::id> asked_from;
  loop.Post([&] {
    asked_from.set_value(std::this_thread::get_id());
    ASSERT_TRUE(controller.CleanTempFilesLater([&] {
      bool left = false;
      for (const auto& e : fs::directory_iterator(temp)) left = left || e.path().extension() == ".var";
      finished.set_value({std::this_thread::get_id(), !left});
    }));
  });
  EXPECT_EQ(asked_from.get_future().get(), loop_thread);
  const auto [done_thread, emptied] = finished.get_future().get();
  EXPECT_EQ(done_thread, loop_thread);
  EXPECT_TRUE(emptied);
  loop.Stop();
  runner.join();
}

}  // namespace
}  // namespace tessaly
