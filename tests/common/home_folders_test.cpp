/*
 * Checks how folder settings become absolute paths under a home folder. PathBelow trims a setting
 * and drops a trailing slash. It keeps an absolute setting, joins a relative one to the home and
 * normalizes the result. HomeFoldersOf applies that per setting of a TConfigServer, each setting
 * with its own rule for the empty case.
 */
#include "common/home_folders.hpp"

#include <gtest/gtest.h>

#include "common/config_server.hpp"

namespace tessaly {
namespace {

TEST(HomeFolders, PathBelow) {
  struct Row {
    const char* setting;
    const char* expected;
  };
  const Row rows[] = {
      {"", ""},
      {"   ", ""},
      {"/srv/docs", "/srv/docs"},
      {"/srv/docs/", "/srv/docs"},
      {"docs", "/home/t/docs"},
      {" docs/ ", "/home/t/docs"},
      {"./a/../b", "/home/t/b"},
      {"/", "/"},
  };
  // The setting is printed in quotes so that a failing blank row, such as the three-space one,
  // stays visible.
  for (const Row& row : rows) EXPECT_EQ(PathBelow("/home/t", row.setting), fs::path(row.expected)) << '"' << row.setting << '"';
}

TEST(HomeFolders, EachSettingHasOneRule) {
  TConfigServer config;
  config.General.DirDoc = "httpdoc";
  config.General.TempDir = "";
  config.CobCgi.RepDir = "";
  THomeFolders f = HomeFoldersOf("/home/t", config);
  EXPECT_EQ(f.doc_root, fs::path("/home/t/httpdoc"));
  // An empty TempDir falls back to kDefaultTempDir, while an empty RepDir stays empty instead of
  // resolving to the home.
  EXPECT_EQ(f.temp_dir, kDefaultTempDir);
  EXPECT_TRUE(f.rep_dir.empty());
  EXPECT_EQ(f.logs, fs::path("/home/t/Logs"));

  // A relative TempDir belongs to the home, not to the folder the program started in.
  config.General.TempDir = "tmp";
  config.CobCgi.RepDir = "reports";
  f = HomeFoldersOf("/home/t", config);
  EXPECT_EQ(f.temp_dir, fs::path("/home/t/tmp"));
  // A relative RepDir resolves under doc_root, not the home: "reports" with DirDoc "httpdoc"
  // becomes /home/t/httpdoc/reports.
  EXPECT_EQ(f.rep_dir, fs::path("/home/t/httpdoc/reports"));

  config.General.DirDoc = "/var/www";
  config.CobCgi.RepDir = "/var/reports";
  f = HomeFoldersOf("/home/t", config);
  EXPECT_EQ(f.doc_root, fs::path("/var/www"));
  EXPECT_EQ(f.rep_dir, fs::path("/var/reports"));
}

}  // namespace
}  // namespace tessaly
