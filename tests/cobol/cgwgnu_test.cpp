// The GnuCOBOL gateway with a real module compiled by cobc: the field record reaches
// the program in its declared layout, and every failure is reported, not hidden.
#include <gtest/gtest.h>

#include "common/files.hpp"
#include "support/run_process.hpp"
#include "support/temp_dir.hpp"

namespace tessaly {
namespace {

const std::string kGateway = std::string(TESSALY_PROGRAM_DIR) + "/cobol/cgwgnu";

class Gateway : public testing::Test {
 protected:
  // Writes a variable file for program echo with the given field lines.
  fs::path WriteVarFile(const std::vector<std::string>& fields, const std::string& program = "echo") {
    // Each variable file starts with "TESTS", the program name and the report path, followed by
    // the field lines, all joined with CRLF. The report is filled beforehand with "RESERVED" so a
    // test can tell whether the program wrote it.
    std::vector<std::string> lines = {"TESTS", program, report_.string()};
    lines.insert(lines.end(), fields.begin(), fields.end());
    WriteFileAtomic(var_, JoinLinesCrlf(lines));
    WriteFileAtomic(report_, "RESERVED\r\n");
    return var_;
  }
  test::ProcessResult Run(const std::vector<std::string>& args, std::map<std::string, std::string> env = {}) {
    // emplace keeps a COB_LIBRARY_PATH the caller already passed. Otherwise modules are found in
    // the test module folder.
    env.emplace("COB_LIBRARY_PATH", TESSALY_TEST_MODULES);
    std::vector<std::string> argv = {kGateway};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::RunProcess(argv, env, dir_.Path());
  }
  // A missing or unreadable report gives an empty list.
  std::vector<std::string> Report() { return ReadLines(report_).value_or(std::vector<std::string>{}); }

  test::TempDir dir_;
  fs::path var_ = dir_ / "14305512.var";
  fs::path report_ = dir_ / "14305513.lis";
};

TEST_F(Gateway, PassesTheFieldsInTheirDeclaredLayout) {
  const std::string note(2100, 'n');
  // Each field line is a four-digit length followed by its value. The note comes in three pieces
  // of 1024 + 1024 + 52 characters, where 52 is 40 note characters plus "0123456789". That makes
  // 2098 characters, ending in those digits. "0008" + "0012345-" arrives as -123.45.
  WriteVarFile({"0020JOHN SMITH", "00080012345-", "1024" + note.substr(0, 1024), "1024" + note.substr(1024, 1024),
                "0052" + note.substr(2048, 40) + "0123456789"});
  auto r = Run({var_.string()});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(Report(), (std::vector<std::string>{"NAME=[JOHN SMITH          ]", "QTY=-  123.45", "NOTE-LEN=2098",
                                                "NOTE-END=0123456789"}));
}

TEST_F(Gateway, ShortValuesArePaddedAndTheVariableFileMayComeFromTheEnvironment) {
  // "0020AB" declares 20 characters and is padded with spaces. "2100" with no value gives an empty
  // note of length 0.
  WriteVarFile({"0020AB", "000800001000", "2100"});
  // Both variables are set, and the file named by COB_VARS_PATH is the one that must be read.
  auto r = Run({}, {{"COB_VARS_PATH", var_.string()}, {"COB_VARS", "not-this-one.var"}});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(Report(), (std::vector<std::string>{"NAME=[AB                  ]", "QTY=     1.00", "NOTE-LEN=0000",
                                                "NOTE-END="}));
}

TEST_F(Gateway, ProgramNameIsFoundInAnyCaseAndWithoutPathOrExtension) {
  for (const char* name : {"ECHO", "Echo", "some/dir/echo.cbl"}) {
    WriteVarFile({"0020X", "000800000000", "2100"}, name);
    auto r = Run({var_.string()});
    EXPECT_EQ(r.exit_code, 0) << name << ": " << r.output;
    EXPECT_EQ(Report().at(0), "NAME=[X                   ]") << name;
  }
}

TEST_F(Gateway, ReturnCodeOfTheProgramIsTheExitCode) {
  // With the name "FAIL", echo ends with return code 3, which must become the gateway's exit code.
  WriteVarFile({"0020FAIL", "000800000000", "2100"});
  EXPECT_EQ(Run({var_.string()}).exit_code, 3);
}

TEST_F(Gateway, FailuresGoToStandardErrorAndTheErrorFile) {
  const fs::path err = dir_ / "14305512.err";
  struct Row {
    const char* name;
    std::vector<std::string> fields;
    std::string program;
    std::string expected;
  };
  const Row rows[] = {
      {"unknown program", {"0020X"}, "nosuchprog", "cannot load program nosuchprog"},
      {"bad length", {"00x0X"}, "echo", "has no four-digit length"},
      {"no program", {}, "", "no program named"},
  };
  for (const auto& row : rows) {
    // The error file is removed before each row, so a message left by an earlier row cannot pass
    // this one.
    fs::remove(err);
    WriteVarFile(row.fields, row.program);
    auto r = Run({var_.string()});
    EXPECT_EQ(r.exit_code, 2) << row.name;
    EXPECT_NE(r.output.find(row.expected), std::string::npos) << row.name << ": " << r.output;
    auto err_lines = ReadLines(err);
    ASSERT_TRUE(err_lines.has_value()) << row.name;
    EXPECT_NE(err_lines->at(0).find(row.expected), std::string::npos) << row.name;
    // On failure the report keeps only the line written beforehand: the program wrote nothing.
    EXPECT_EQ(Report(), (std::vector<std::string>{"RESERVED"})) << row.name;
  }
  // A variable file with only two lines has no report path and must be refused.
  WriteFileAtomic(var_, "only\r\ntwo\r\n");
  EXPECT_EQ(Run({var_.string()}).exit_code, 2);
  EXPECT_EQ(Run({(dir_ / "missing.var").string()}).exit_code, 2);
  EXPECT_EQ(Run({}).exit_code, 2);  // neither an argument nor the environment
  WriteVarFile({"0020AB", "000800001000", "2100"});
  // COB_VARS alone is enough to name the variable file.
  EXPECT_EQ(Run({}, {{"COB_VARS", var_.string()}}).exit_code, 0);
}

}  // namespace
}  // namespace tessaly
