/*
 * Tests how the command line picks the home folder and how options are read from it.
 * ParseCommandLine takes --home first, then the TESSALY_HOME variable, then ExecutableFolder(). It
 * removes the option and its value from args, strips a trailing slash and makes a relative home
 * absolute. OptionValue reads one option in its "--name value" or "--name=value" form at a given
 * index. UnknownWindowOption reports the first --option that is neither --home nor one Qt reads,
 * skipping option values.
 */
#include "common/home.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace tessaly {
namespace {

class Home : public testing::Test {
 protected:
  // Clearing the variable before and after each test keeps a value from the shell or from an
  // earlier test from deciding which source wins.
  void SetUp() override { ::unsetenv("TESSALY_HOME"); }
  void TearDown() override { ::unsetenv("TESSALY_HOME"); }
  // Prepends a program name so callers pass only the options; ParseCommandLine receives them as
  // argc/argv with the name in slot 0.
  static CommandLine Parse(std::vector<const char*> args) {
    args.insert(args.begin(), "prog");
    return ParseCommandLine(static_cast<int>(args.size()), args.data());
  }
};

TEST_F(Home, OptionBeatsEnvironmentBeatsExecutableFolder) {
  EXPECT_EQ(Parse({}).home, ExecutableFolder());
  ::setenv("TESSALY_HOME", "/srv/env", 1);
  EXPECT_EQ(Parse({}).home, "/srv/env");
  EXPECT_EQ(Parse({"--home", "/srv/opt"}).home, "/srv/opt");
  // The trailing slash is dropped: --home=/srv/eq/ yields /srv/eq.
  EXPECT_EQ(Parse({"--home=/srv/eq/"}).home, "/srv/eq");
}

TEST_F(Home, HomeOptionIsTakenOutOfTheArguments) {
  auto cl = Parse({"/PDF", "--home", "/h", "report.lis"});
  EXPECT_EQ(cl.home, "/h");
  EXPECT_EQ(cl.args, (std::vector<std::string>{"/PDF", "report.lis"}));
  // A trailing --home without a folder is an ordinary argument.
  EXPECT_EQ(Parse({"--home"}).args, (std::vector<std::string>{"--home"}));
}

TEST_F(Home, RelativeHomeBecomesAbsolute) {
  auto cl = Parse({"--home", "rel/dir"});
  EXPECT_TRUE(cl.home.is_absolute());
  EXPECT_EQ(cl.home.filename(), "dir");
}

TEST(OptionValue, BothFormsAndTheirFailures) {
  struct Row {
    std::vector<std::string> args;
    bool found;
    std::string value;
    std::size_t next;  ///< where the index stands afterwards
  };
  // The separate form moves the index onto the value (0 to 1), so the caller's loop steps past it.
  // The = form leaves the index on the option, and an empty value after = still counts as found. A
  // failure leaves the index at 0 and the value empty. Only the argument at the index is examined,
  // so the "/INSTALL" row finds nothing.
  const Row rows[] = {
      {{"--unit-dir", "/etc/x", "more"}, true, "/etc/x", 1},
      {{"--unit-dir=/etc/x", "more"}, true, "/etc/x", 0},
      {{"--unit-dir="}, true, "", 0},
      {{"--unit-dir"}, false, "", 0},         // the value is missing
      {{"--unit-directory=/x"}, false, "", 0},  // another option
      {{"/INSTALL", "--unit-dir"}, false, "", 0},
  };
  for (const auto& r : rows) {
    std::size_t i = 0;
    std::string value;
    EXPECT_EQ(OptionValue("--unit-dir", r.args, i, value), r.found) << r.args[0];
    EXPECT_EQ(value, r.value) << r.args[0];
    EXPECT_EQ(i, r.next) << r.args[0];
  }
}

// A window program refuses a mistyped --option before its Qt application exists, yet
// lets through --home and the options Qt reads itself, values included.
TEST_F(Home, UnknownWindowOptionLeavesQtAndHomeOptions) {
  struct Row {
    std::vector<const char*> args;
    std::optional<std::string> unknown;
  };
  // --platform takes the next argument as its value even when it looks like an option. -platform
  // with one dash is accepted too. --homes and --platformx=1 show that names are matched whole,
  // not by prefix. An empty optional means nothing was refused.
  const std::vector<Row> rows = {
      {{}, std::nullopt},
      {{"--home", "/h", "--platform", "offscreen", "--style=fusion", "--reverse"}, std::nullopt},
      {{"-platform", "xcb", "/STAT", "file"}, std::nullopt},
      {{"--platform", "--bogus"}, std::nullopt},  // the value of --platform
      {{"--bogus"}, "--bogus"},
      {{"--home=/h", "--homes"}, "--homes"},
      {{"--reverse", "--platformx=1"}, "--platformx=1"},
  };
  for (const Row& row : rows) {
    std::vector<const char*> argv = row.args;
    argv.insert(argv.begin(), "prog");
    EXPECT_EQ(UnknownWindowOption(static_cast<int>(argv.size()), argv.data()), row.unknown)
        << (row.args.empty() ? "" : row.args.back());
  }
}

}  // namespace
}  // namespace tessaly
