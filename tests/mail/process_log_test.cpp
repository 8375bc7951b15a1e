/*
 * Checks that each entry gets a bracketed date-and-time stamp, that the list keeps only the newest
 * kMaxEntries entries while OnEntry still sees every one, and that a file opened with OpenFile is
 * appended to and flushed on each entry. A failure to open or write the file becomes an entry in
 * the list.
 */
#include "mail/process_log.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "common/files.hpp"
#include "support/temp_dir.hpp"

namespace tessaly::mail {
namespace {

TEST(ProcessLog, EntriesAreStampedAndCapped) {
  TProcessLog log;
  std::vector<std::string> shown;
  log.OnEntry = [&](const std::string& e) { shown.push_back(e); };
  for (int i = 0; i < 250; ++i) log.Log("line " + std::to_string(i));
  ASSERT_EQ(log.Entries().size(), TProcessLog::kMaxEntries);
  EXPECT_TRUE(log.Entries().front().ends_with("] line 50"));
  // OnEntry receives all 250 entries, including those the cap later drops.
  EXPECT_EQ(shown.size(), 250u);
  EXPECT_TRUE(std::regex_match(log.Entries().back(),
                               std::regex(R"(\[\d\d/[A-Z][a-z][a-z]/\d\d \d\d:\d\d:\d\d\] line 249)")));
}

TEST(ProcessLog, FileIsAppendedAndFlushedAtOnce) {
  test::TempDir dir;
  WriteFileAtomic(dir / "m.log", "old\r\n");
  TProcessLog log;
  ASSERT_TRUE(log.OpenFile(dir / "m.log"));
  log.Log("first");
  // Flushed at once: readable before the file is closed.
  const std::string text = ReadFile(dir / "m.log");
  EXPECT_TRUE(text.starts_with("old\r\n["));
  EXPECT_TRUE(text.ends_with("] first\r\n"));
}

TEST(ProcessLog, UnopenableFileIsReportedInTheListOnly) {
  test::TempDir dir;
  TProcessLog log;
  EXPECT_FALSE(log.OpenFile(dir / "no" / "folder.log"));
  log.Log("goes on");
  // The failure notice comes first, then "goes on": logging carries on without a file.
  ASSERT_EQ(log.Entries().size(), 2u);
  EXPECT_EQ(log.Entries()[0], "*** Unable to open log file ***");
}

TEST(ProcessLog, WriteFailureIsReportedInTheList) {
  TProcessLog log;
  // /dev/full opens fine but refuses every write, so the failure only shows up at Log, as a second
  // entry after "x".
  ASSERT_TRUE(log.OpenFile("/dev/full"));
  log.Log("x");
  ASSERT_EQ(log.Entries().size(), 2u);
  EXPECT_TRUE(log.Entries()[1].starts_with("*** Exception"));
  EXPECT_TRUE(log.Entries()[1].ends_with(" writing to log file ***"));
}

}  // namespace
}  // namespace tessaly::mail
