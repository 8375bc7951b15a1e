// tessaly_cobimport run as a process on real and broken COBOL sources.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/files.hpp"
#include "support/run_process.hpp"
#include "support/temp_dir.hpp"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

// One run of the program: args follow the program path, and exit_code and output are what the run
// must give.
struct Row {
  const char* name;
  std::vector<std::string> args;  // "@" stands for the temporary folder
  int exit_code;
  std::string output;  // standard output and error
};

TEST(TessalyCobimport, PrintsFieldsOrSaysWhatIsWrong) {
  test::TempDir dir;
  auto write = [&](const std::string& name, const std::string& text) {
    write_file_atomic(dir / name, text, 0644, Durability::Volatile);
  };
  // order.cbl has CRLF line ends and pulls in orderrec.cpy, which has LF ends; the expected output
  // shows the WS- prefix stripped, names in lower case, and OTHER-DATA after the group left out.
  write("order.cbl",
        "       DATA DIVISION.\r\n"
        "       WORKING-STORAGE SECTION.\r\n"
        "       *<TESSALY-DATA PREFIX = \"WS-\">\r\n"
        "       01 WS-ORDER.\r\n"
        "          COPY \"orderrec.cpy\".\r\n"
        "       01 OTHER-DATA PIC X.\r\n");
  write("orderrec.cpy", "          05 WS-CUSTOMER   PIC X(30).\n          05 WS-AMOUNT     PIC S9(5)V99.\n");
  write("bad.cbl", "WORKING-STORAGE SECTION.\n*<TESSALY-DATA\n01 G.\n 05 A PIC X.\n 05 B PIC X(A).\n");
  write("nomarker.cbl", "WORKING-STORAGE SECTION.\n01 G.\n 05 A PIC X.\n");
  // The COPY names a file that is not there; this only warns, and the field before it is still
  // printed with exit code 0.
  write("missingcopy.cbl", "WORKING-STORAGE SECTION.\n*<TESSALY-DATA\n01 G.\n 05 A PIC X.\n COPY \"gone.cpy\".\n");
  // The length argument makes the string go on past the embedded NUL, where the pointer-only
  // constructor would stop.
  write("binary.cbl", std::string("WORKING-STORAGE SECTION.\n\0\xff\x01 01 \"\xfe", 33));
  // Points into the source tree's example programs, for the row that names its group and prefix on
  // the command line.
  const std::string shop = std::string(TESSALY_SOURCE_DIR) + "/examples/shop/cobol/";

  // Exit 1 rows expect an exact diagnostic that starts with the program name; exit 2 rows are
  // usage errors, whose output is only checked to start with the usage line.
  const std::vector<Row> rows = {
      {"marker, prefix and a quoted COPY",
       {"@/order.cbl"},
       0,
       "<field type=\"x\" size=\"30\">customer</field>\n<field type=\"9\" size=\"11\" int=\"5\" dec=\"2\">amount</field>\n"},
      {"a request record named on the command line",
       {"--group", "web-record", "--prefix", "WEB-", shop + "custlist.cbl"},
       0,
       "<field type=\"x\" size=\"40\">username</field>\n<field type=\"x\" size=\"5\">lastsaved</field>\n"
       "<field type=\"x\" size=\"5\">saved</field>\n"},
      {"a bad repeat count", {"@/bad.cbl"}, 1, "tessaly_cobimport: @/bad.cbl: Bad Repeat Count at line 5, column 11: X(A)\n"},
      {"no marker",
       {"@/nomarker.cbl"},
       1,
       "tessaly_cobimport: @/nomarker.cbl has no *<TESSALY-DATA comment before a data group; name one with --group\n"},
      {"an unknown group",
       {"--group", "NOPE", "@/nomarker.cbl"},
       1,
       "tessaly_cobimport: @/nomarker.cbl: no data group NOPE in WORKING-STORAGE SECTION or LINKAGE SECTION\n"},
      {"a missing copy file is a warning",
       {"@/missingcopy.cbl"},
       0,
       "tessaly_cobimport: warning: cannot find copy file gone.cpy (line 5)\n<field type=\"x\" size=\"1\">a</field>\n"},
      {"binary bytes", {"@/binary.cbl"}, 1, "tessaly_cobimport: @/binary.cbl has no *<TESSALY-DATA comment before a data group; name one with --group\n"},
      {"a source that is not there", {"@/absent.cbl"}, 1, "tessaly_cobimport: cannot read @/absent.cbl: No such file or directory\n"},
      {"no source", {}, 2, ""},
      {"two sources", {"@/order.cbl", "@/bad.cbl"}, 2, ""},
      {"an option without its value", {"@/order.cbl", "--group"}, 2, ""},
  };
  // The binary is found through TESSALY_PROGRAM_DIR, a build-time macro, so the test runs the
  // program just built.
  const std::string program = std::string(TESSALY_PROGRAM_DIR) + "/tessaly_cobimport";
  // Replaces every '@' with the temporary folder's path, in arguments and in expected output
  // alike, so messages that echo a path match: "@/bad.cbl" becomes that folder's bad.cbl.
  auto expand = [&](std::string text) {
    for (std::size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, dir.path().string());
    return text;
  };
  for (const auto& row : rows) {
    std::vector<std::string> argv = {program};
    for (const auto& arg : row.args) argv.push_back(expand(arg));
    const auto result = test::run_process(argv);
    EXPECT_EQ(result.exit_code, row.exit_code) << row.name << "\n" << result.output;
    // Usage output is not compared in full, only its first words.
    if (row.exit_code == 2) {
      EXPECT_TRUE(result.output.starts_with("usage: tessaly_cobimport")) << row.name << "\n" << result.output;
    } else {
      EXPECT_EQ(result.output, expand(row.output)) << row.name;
    }
  }
}

}  // namespace
}  // namespace tessaly
