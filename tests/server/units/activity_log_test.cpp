/*
 * Exercises TActivityLog, which stamps each line with the injected clock's local time, keeps it in
 * a bounded activity list, hands it to an optional listener and, only when save-log is on and the
 * line is marked for the file, queues it until Flush appends it to a monthly file under Logs in
 * the home folder. The fixture pins the zone to UTC and the clock to a fixed instant, so every
 * expected stamp is a literal. The tests cover the list limit, the queueing rules, which month's
 * file a flush picks, recovery after a failed write, throwing listeners, and logging, flushing and
 * copying from several threads at once.
 */
#include "server/units/activity_log.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "common/file_descriptor.hpp"
#include "common/files.hpp"
#include "support/temp_dir.hpp"

namespace tessaly {
namespace {

using namespace std::chrono;

// Local time is what the log shows; pin it so the expected texts are fixed.
class ActivityLogTest : public ::testing::Test {
 protected:
  // The fixture's members are built before SetUp runs, but the clock lambda is only called from
  // Log inside a test body, so setting the zone here is early enough; tzset makes the C library
  // read the new TZ.
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }

  // 2026-03-05 14:07:09.042 UTC
  static Clock::time_point March() {
    // This instant prints as "[05/Mar/26 14:07:09:042]": day, month abbreviation and two-digit
    // year, then time with a colon before the zero-padded milliseconds.
    return Clock::time_point(sys_days(year(2026) / 3 / 5) + hours(14) + minutes(7) + seconds(9) +
                             milliseconds(42));
  }

  test::TempDir home_;
  Clock::time_point now_ = March();
  // The lambda reads now_ at every call, so a test can move the clock between Log calls.
  TActivityLog log_{home_.Path(), [this] { return now_; }};
};

TEST_F(ActivityLogTest, LineCarriesBracketedTimeStamp) {
  // The second argument marks the line for the file; Log returns the stamped line exactly as it is
  // stored.
  EXPECT_EQ(log_.Log("Server is waiting for connections", true),
            "[05/Mar/26 14:07:09:042] Server is waiting for connections");
  ASSERT_EQ(log_.ActivityList().size(), 1u);
  EXPECT_EQ(log_.ActivityList()[0], "[05/Mar/26 14:07:09:042] Server is waiting for connections");
}

TEST_F(ActivityLogTest, HundredAndFirstLinePushesOutTheFirst) {
  for (int i = 1; i <= 101; ++i) log_.Log("line " + std::to_string(i), false);
  auto list = log_.ActivityList();
  ASSERT_EQ(list.size(), 100u);
  EXPECT_EQ(list.front(), "[05/Mar/26 14:07:09:042] line 2");
  EXPECT_EQ(list.back(), "[05/Mar/26 14:07:09:042] line 101");
  // ActivityText ends every line with CR LF, including the last.
  std::string text = log_.ActivityText();
  EXPECT_EQ(text.find("line 1\r\n"), std::string::npos);
  EXPECT_EQ(text.rfind("[05/Mar/26 14:07:09:042] line 2\r\n[", 0), 0u);
  EXPECT_EQ(text.substr(text.size() - 10), "line 101\r\n");
}

TEST_F(ActivityLogTest, QueuesOnlyFileLinesAndOnlyWithSaveLog) {
  struct Row {
    const char* name;
    bool save_log;
    bool to_file;
    std::size_t pending;
  };
  // Only the last row queues a line; every row still shows its line in the activity list.
  const Row rows[] = {
      {"save log off, file flag set", false, true, 0},
      {"save log off, display only", false, false, 0},
      {"save log on, display only", true, false, 0},
      {"save log on, file flag set", true, true, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets a fresh log, so pending counts never carry over. The queueing row is last;
    // moving it earlier would leave a Logs folder behind for later rows to see.
    TActivityLog log(home_.Path(), [this] { return now_; });
    log.SetSaveLog(row.save_log);
    log.Log("x", row.to_file);
    EXPECT_EQ(log.PendingCount(), row.pending);
    EXPECT_EQ(log.ActivityList().size(), 1u);
    EXPECT_TRUE(log.Flush());
    // Flush returns true with nothing queued, and it creates Logs only when it writes.
    EXPECT_EQ(std::filesystem::exists(home_ / "Logs"), row.pending > 0);
  }
}

TEST_F(ActivityLogTest, FlushAppendsCrLfLinesToTheMonthlyFile) {
  log_.SetSaveLog(true);
  log_.Log("first", true);
  log_.Log("shown only", false);
  log_.Log("second", true);
  ASSERT_TRUE(log_.Flush());
  EXPECT_EQ(log_.PendingCount(), 0u);
  // The file is named for the year and month of the time passed in, here 2026-03.
  auto file = home_ / "Logs/2026-03-log.txt";
  EXPECT_EQ(log_.LogFileName(now_), file);
  EXPECT_EQ(ReadFile(file),
            "[05/Mar/26 14:07:09:042] first\r\n[05/Mar/26 14:07:09:042] second\r\n");

  now_ += seconds(20);
  // The trailing blanks are gone from the written line, and the second flush appends to the same
  // file.
  log_.Log("third  ", true);
  ASSERT_TRUE(log_.Flush());
  EXPECT_EQ(ReadFile(file),
            "[05/Mar/26 14:07:09:042] first\r\n[05/Mar/26 14:07:09:042] second\r\n"
            "[05/Mar/26 14:07:29:042] third\r\n");
}

TEST_F(ActivityLogTest, PendingLinesAtMonthTurnGoToTheMonthOfWriting) {
  log_.SetSaveLog(true);
  // At 23:59:59 on 31 March plus 20 s, the flush runs on 1 April 00:00:19. The line goes to the
  // April file but keeps its March stamp, with 000 milliseconds.
  now_ = Clock::time_point(sys_days(year(2026) / 3 / 31) + hours(23) + minutes(59) + seconds(59));
  log_.Log("late in March", true);
  now_ += seconds(20);
  ASSERT_TRUE(log_.Flush());
  EXPECT_FALSE(std::filesystem::exists(home_ / "Logs/2026-03-log.txt"));
  EXPECT_EQ(ReadFile(home_ / "Logs/2026-04-log.txt"), "[31/Mar/26 23:59:59:000] late in March\r\n");
}

TEST_F(ActivityLogTest, WriteErrorKeepsTheLinesAndLogsGrabaLog) {
  log_.SetSaveLog(true);
  // A plain file named Logs blocks the folder, so the write fails.
  WriteFileAtomic(home_ / "Logs", "a file where the folder should be");
  log_.Log("kept", true);
  EXPECT_FALSE(log_.Flush());

  auto pending = log_.PendingLines();
  // The failed flush keeps "kept" queued and queues its own error line, which is also shown in the
  // activity list.
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0], "[05/Mar/26 14:07:09:042] kept");
  EXPECT_EQ(pending[1].rfind("[05/Mar/26 14:07:09:042] Error: Graba_Log(): ", 0), 0u) << pending[1];
  EXPECT_EQ(log_.ActivityList().back(), pending[1]);

  // With the blocking file gone, one flush writes all three queued lines in order. The middle
  // error line holds a system message, so only its neighbours are compared.
  std::filesystem::remove(home_ / "Logs");
  log_.Log("later", true);
  ASSERT_TRUE(log_.Flush());
  auto lines = SplitLines(ReadFile(home_ / "Logs/2026-03-log.txt"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "[05/Mar/26 14:07:09:042] kept");
  EXPECT_EQ(lines[2], "[05/Mar/26 14:07:09:042] later");
}

TEST_F(ActivityLogTest, ListenerSeesEveryLineAndMayThrow) {
  std::vector<std::string> seen;
  // The listener throws on every call, yet Log still records both lines and calls the listener for
  // the second.
  log_.SetListener([&](const std::string& line) {
    seen.push_back(line);
    throw std::runtime_error("display gone");
  });
  log_.Log("a", false);
  log_.Log("b", true);
  EXPECT_EQ(seen, (std::vector<std::string>{"[05/Mar/26 14:07:09:042] a", "[05/Mar/26 14:07:09:042] b"}));
  EXPECT_EQ(log_.ActivityList().size(), 2u);
}

TEST_F(ActivityLogTest, ConcurrentLoggersLoseNoLine) {
  // Without a clock argument the log uses the system clock.
  TActivityLog log(home_.Path());  // system clock: must work without an injected one
  log.SetSaveLog(true);
  constexpr int kThreads = 4, kLines = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&log] {
      for (int i = 0; i < kLines; ++i) log.Log("x", true);
    });
  std::atomic<bool> stop{false};
  // Flushing in a loop while the writers log checks that no line is written twice or lost between
  // queueing and writing.
  std::thread flusher([&] {
    while (!stop) log.Flush();
  });
  for (auto& t : threads) t.join();
  stop = true;
  flusher.join();
  ASSERT_TRUE(log.Flush());
  // 8000 lines were logged, but the list keeps only kActivityLines of them.
  EXPECT_EQ(log.ActivityList().size(), TActivityLog::kActivityLines);
  std::size_t written = 0;
  // All files in Logs are counted, because a month turn during the run splits the lines across two
  // files.
  for (const auto& entry : std::filesystem::directory_iterator(home_ / "Logs"))
    written += SplitLines(ReadFile(entry.path())).size();
  EXPECT_EQ(written, std::size_t{kThreads} * kLines);
}

TEST_F(ActivityLogTest, CopiesExactlyTheFileLinesWholeFromEveryThread) {
  const std::filesystem::path copy = home_ / "copy.txt";
  // With O_APPEND every write lands at the end of the copy.
  TFileDescriptor fd(::open(copy.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  ASSERT_TRUE(fd.IsOpen());
  TActivityLog log(home_.Path());
  log.SetFileLineCopy(fd.Get());
  // Save-log is still off, so this line is not queued and, as the size check below shows, not
  // copied either.
  log.Log("before SaveLog", true);
  log.SetSaveLog(true);
  constexpr int kThreads = 4, kLines = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&log, t] {
      // A 300-byte filler in a letter unique to each thread makes the lines long, so a line broken
      // up by another thread's write would fail the sorted comparison.
      const std::string filler(300, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) {
        log.Log(std::to_string(t) + " " + std::to_string(i) + " " + filler, true);
        log.Log("window only", false);
      }
    });
  for (auto& t : threads) t.join();
  // Passing -1 stops the copy; the next line is queued but not copied.
  log.SetFileLineCopy(-1);
  log.Log("after the copy stopped", true);

  // Nothing was flushed, so the pending lines are exactly the queued file lines. They are sorted
  // with the copy, since the threads' order in each can differ.
  std::vector<std::string> expected = log.PendingLines();
  expected.pop_back();  // the line logged after the copy stopped
  std::vector<std::string> copied = SplitLines(ReadFile(copy));
  ASSERT_EQ(copied.size(), std::size_t{kThreads} * kLines);
  std::sort(expected.begin(), expected.end());
  std::sort(copied.begin(), copied.end());
  EXPECT_EQ(copied, expected);
}

}  // namespace
}  // namespace tessaly
