#include "mail/mail_options.hpp"

#include <gtest/gtest.h>

namespace tessaly::mail {
namespace {

TEST(MailOptions, Switches) {
  TMailOptions o = ParseMailOptions({"job.txt", "/nodel", "/noerrores", "/Log", "x.txt", "/STAT", "/LOGEMAIL",
                                     "ops@x.example", "/CFG", "office", "/SAVE", "out.htm", "stray"});
  EXPECT_TRUE(o.has_job);
  EXPECT_EQ(o.job_file, "job.txt");
  EXPECT_FALSE(o.delete_job);
  EXPECT_TRUE(o.show);
  EXPECT_EQ(o.log_file, "x.txt");
  EXPECT_EQ(o.log_email, "ops@x.example");
  EXPECT_EQ(o.cfg, "office");
  EXPECT_EQ(o.save, "out.htm");
}

TEST(MailOptions, FirstArgumentIsTheJobAndASwitchToo) {
  TMailOptions o = ParseMailOptions({"/CFG", "office"});
  EXPECT_EQ(o.job_file, "/CFG");
  EXPECT_EQ(o.cfg, "office");
  // A value is taken verbatim and compared with the switches as well.
  o = ParseMailOptions({"j", "/LOG", "/NODEL"});
  EXPECT_EQ(o.log_file, "/NODEL");
  EXPECT_FALSE(o.delete_job);
  // A later switch wins; a switch at the end has an empty value.
  o = ParseMailOptions({"j", "/CFG", "a", "/CFG", "b", "/SAVE"});
  EXPECT_EQ(o.cfg, "b");
  EXPECT_EQ(o.save, "");
  o = ParseMailOptions({});
  EXPECT_FALSE(o.has_job);
  EXPECT_TRUE(o.delete_job);
}

TEST(MailOptions, LogFilePath) {
  EXPECT_EQ(LogFilePath("/home/t", std::nullopt), "/home/t/tessalyemail.log");
  EXPECT_EQ(LogFilePath("/home/t", "x.txt"), "/home/t/x.txt");
  EXPECT_EQ(LogFilePath("/home/t", "/var/log/m.log"), "/var/log/m.log");
  EXPECT_EQ(LogFilePath("/home/t", "logs/m.log"), "logs/m.log");
}

}  // namespace
}  // namespace tessaly::mail
