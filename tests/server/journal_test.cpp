// tessaly_svc under systemd: the lines of its log file also reach standard error (the
// journal), each whole, when JOURNAL_STREAM names that stream or --foreground asks;
// otherwise standard error stays as it was.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <map>
#include <string>
#include <vector>

#include "common/files.hpp"
#include "server/svc_process.hpp"
#include "support/test_home.hpp"

namespace tessaly {
namespace {

using test::Request;
using test::SvcProcess;

/** "device:inode" of path, as systemd puts the journal's stream in JOURNAL_STREAM. */
std::string DeviceInode(const std::filesystem::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return "cannot stat " + path.string();
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

/** The log file's lines with LF ends, as the journal copy writes them. */
std::string AsLfLines(const std::string& crlf_text) {
  std::string out;
  for (std::size_t at = 0; at < crlf_text.size();) {
    const auto end = crlf_text.find("\r\n", at);
    out.append(crlf_text, at, end == std::string::npos ? std::string::npos : end - at).push_back('\n');
    if (end == std::string::npos) break;
    at = end + 2;
  }
  return out;
}

enum class Stream { Journal, OtherStream, None };

struct JournalCase {
  const char* name;
  Stream stream;
  bool foreground;
  bool save_log;
  bool copied;  ///< the log file's lines are on standard error
};

class Journal : public ::testing::TestWithParam<JournalCase> {};

TEST_P(Journal, StandardErrorGetsTheLogFileLinesOnlyWhenTheJournalReadsItOrAsked) {
  const JournalCase& c = GetParam();
  test::TestHome home;
  home.settings.General.SaveLog = c.save_log;
  home.Save();
  // Made before the server starts so that its standard error keeps this inode.
  WriteFileAtomic(home.Path() / "stderr.txt", "", 0644, Durability::Volatile);
  std::map<std::string, std::string> env;
  if (c.stream == Stream::Journal) env["JOURNAL_STREAM"] = DeviceInode(home.Path() / "stderr.txt");
  if (c.stream == Stream::OtherStream) env["JOURNAL_STREAM"] = DeviceInode(home.Path());
  std::vector<std::string> extra;
  if (c.foreground) extra.push_back("--foreground");
  {
    SvcProcess svc(home.Path(), extra, false, env);
    EXPECT_EQ(Request(svc.port, "GET", "/a%0aforged").status, 400);
    svc.Signal(SIGTERM);
    EXPECT_EQ(svc.Wait(), 0);
  }
  const std::string err = ReadFile(home.Path() / "stderr.txt");
  const std::string file = home.LogText();
  if (c.save_log) {
    for (const char* line : {"] Server is waiting for connections", "malformed path", "] Server stopped"})
      EXPECT_NE(file.find(line), std::string::npos) << line << " not in the log file:\n" << file;
  } else {
    EXPECT_EQ(file, "");
  }
  if (c.copied) {
    // Every line of the file, whole and in order, and nothing else.
    EXPECT_EQ(err, AsLfLines(file));
  } else {
    EXPECT_EQ(err.find("Server is waiting for connections"), std::string::npos) << err;
    EXPECT_EQ(err.find("malformed path"), std::string::npos) << err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Journal,
    ::testing::Values(JournalCase{"JournalStreamIsStandardError", Stream::Journal, false, true, true},
                      JournalCase{"Foreground", Stream::None, true, true, true},
                      JournalCase{"NeitherJournalNorForeground", Stream::None, false, true, false},
                      JournalCase{"JournalStreamNamesAnotherStream", Stream::OtherStream, false, true, false},
                      JournalCase{"SaveLogOffWritesNoLogLine", Stream::Journal, true, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessaly
