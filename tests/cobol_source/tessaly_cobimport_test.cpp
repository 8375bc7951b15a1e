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

// One run of the tool: its arguments, where each "@" becomes the temporary folder's path, the exit
// code wanted and the whole output wanted.
struct Row {
  const char* name;
  std::vector<std::string> args;  // "@" stands for the temporary folder
  int exit_code;
  std::string output;  // standard output and error
};

// Each row runs the built tool as a separate process: 0 means fields printed, 1 a source problem
// reported and 2 a usage error.
TEST(TessalyCobimport, PrintsFieldsOrSaysWhatIsWrong) {
  test::TempDir dir;
  auto write = [&](const std::string& name, const std::string& text) {
    WriteFileAtomic(dir / name, text, 0644, Durability::Volatile);
  };
  // CR LF line ends, a marker with PREFIX "WS-" and a COPY of a quoted name; the fields arrive
  // from the copy file with the prefix dropped, as customer and amount, and OTHER-DATA after the
  // group is not printed.
  write("order.cbl",
        "       DATA DIVISION.\r\n"
        "       WORKING-STORAGE SECTION.\r\n"
        "       *<TESSALY-DATA PREFIX = \"WS-\">\r\n"
        "       01 WS-ORDER.\r\n"
        "          COPY \"orderrec.cpy\".\r\n"
        "       01 OTHER-DATA PIC X.\r\n");
  // WS-AMOUNT has a sign but no SIGN TRAILING SEPARATE, so the first row expects a warning and an
  // unsigned field.
  write("orderrec.cpy", "          05 WS-CUSTOMER   PIC X(30).\n          05 WS-AMOUNT     PIC S9(5)V99.\n");
  write("bad.cbl", "WORKING-STORAGE SECTION.\n*<TESSALY-DATA\n01 G.\n 05 A PIC X.\n 05 B PIC X(A).\n");
  // A group with no marker comment: with no options it is refused, and with --group NOPE the group
  // is not found.
  write("nomarker.cbl", "WORKING-STORAGE SECTION.\n01 G.\n 05 A PIC X.\n");
  // A COPY naming a file that is not there gives only a warning, and field A is still printed with
  // exit code 0.
  write("missingcopy.cbl", "WORKING-STORAGE SECTION.\n*<TESSALY-DATA\n01 G.\n 05 A PIC X.\n COPY \"gone.cpy\".\n");
  // The length is passed so the bytes after the NUL are kept; the tool reports these bytes as a
  // source with no marker, not as a crash.
  write("binary.cbl", std::string("WORKING-STORAGE SECTION.\n\0\xff\x01 01 \"\xfe", 33));
  // A source from the examples tree under TESSALY_SOURCE_DIR, read with --group and --prefix
  // instead of a marker.
  const std::string shop = std::string(TESSALY_SOURCE_DIR) + "/examples/shop/cobol/";

  // The last five rows are usage errors: no source, two sources, --group with no value, --program
  // without --project, and project values given together with a source.
  const std::vector<Row> rows = {
      {"marker, prefix and a quoted COPY",
       {"@/order.cbl"},
       0,
       "tessaly_cobimport: warning: WS-AMOUNT (line 6 of @/orderrec.cpy): its sign does not reach the program (the "
       "variable file writes a trailing separate sign; declare it SIGN TRAILING SEPARATE): it is published unsigned\n"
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
      {"a program without its project", {"--program", "order", "@/order.cbl"}, 2, ""},
      {"project values with a source", {"--project", "P", "--directory", "d", "@/order.cbl"}, 2, ""},
  };
  // The tool is found in TESSALY_PROGRAM_DIR, not through PATH.
  const std::string program = std::string(TESSALY_PROGRAM_DIR) + "/tessaly_cobimport";
  // Replaces each '@' until none is left, so "@/bad.cbl" becomes the temporary folder's path
  // followed by "/bad.cbl"; expected output is expanded the same way.
  auto expand = [&](std::string text) {
    for (std::size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, dir.Path().string());
    return text;
  };
  for (const auto& row : rows) {
    std::vector<std::string> argv = {program};
    for (const auto& arg : row.args) argv.push_back(expand(arg));
    const auto result = test::RunProcess(argv);
    EXPECT_EQ(result.exit_code, row.exit_code) << row.name << "\n" << result.output;
    // For usage errors only the start of the text is checked; every other row must match its
    // output exactly.
    if (row.exit_code == 2) {
      EXPECT_TRUE(result.output.starts_with("usage: tessaly_cobimport")) << row.name << "\n" << result.output;
    } else {
      EXPECT_EQ(result.output, expand(row.output)) << row.name;
    }
  }
}


// A project made from its values alone runs its programs as the GnuCOBOL preset does:
// directly, not through a shell, with their console output hidden.
TEST(TessalyCobimport, ANewProjectGetsTheGnuCobolPresetsRunTimeValues) {
  test::TempDir dir;
  const fs::path home = dir / "home";
  // The tool writes project files in home/xml, so that folder must exist before the run.
  fs::create_directories(home / "xml");
  const std::string program = std::string(TESSALY_PROGRAM_DIR) + "/tessaly_cobimport";
  // Project values with no source make a project file; NEWP did not exist before.
  const auto made = test::RunProcess({program, "--home", home.string(), "--project", "NEWP", "--directory", "app",
                                      "--runtime", "%httpdir%/cobol/cgwgnu %filevar%"});
  ASSERT_EQ(made.exit_code, 0) << made.output;
  const std::string text = ReadFile(home / "xml" / "NEWP.xml");
  // The six-space indent and CR LF are part of what must match.
  EXPECT_NE(text.find("      <runtimetype>2</runtimetype>\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("      <processshow>1</processshow>\r\n"), std::string::npos) << text;
}

TEST(TessalyCobimport, WritesTheProjectFileAsTheDeveloperInterfaceDoes) {
  test::TempDir dir;
  const fs::path home = dir / "home";
  fs::create_directories(home / "xml");
  fs::create_directories(dir / "src");
  // An existing project file without the tool's layout: runtimetype 2, a program "order" with
  // routeparams and no fields, and a program "other".
  WriteFileAtomic(home / "xml" / "SHOP.xml",
                    "<tesSALY><project><runtimetype>2</runtimetype></project>"
                    "<program name=\"order\" routeparams=\"id\"></program>"
                    "<program name=\"other\"><field type=\"X\" size=\"2\">x</field></program></tesSALY>",
                    0644, Durability::Volatile);
  // The marker follows "*> " here and the group is in LINKAGE SECTION, with its fields in a copy
  // file beside the source.
  WriteFileAtomic(dir / "src" / "order.cbl",
                    "LINKAGE SECTION.\n*> *<TESSALY-DATA PREFIX = \"WEB-\">\n01 WEB-RECORD.\n COPY \"rec.cpy\".\n",
                    0644, Durability::Volatile);
  // Unlike WS-AMOUNT above, WEB-QTY declares SIGN TRAILING SEPARATE, so it is published with
  // sign="Y" and no warning.
  WriteFileAtomic(dir / "src" / "rec.cpy", " 05 WEB-ID PIC X(5).\n 05 WEB-QTY PIC S9(3)V9 SIGN TRAILING SEPARATE.\n",
                    0644, Durability::Volatile);
  const std::string program = std::string(TESSALY_PROGRAM_DIR) + "/tessaly_cobimport";

  // The project is named "shop" here, yet the file checked below, SHOP.xml, carries the new
  // directory and runtime, while runtimetype keeps its 2 and processshow stays empty.
  auto values = test::RunProcess({program, "--home", home.string(), "--project", "shop", "--directory", "/srv/app",
                                   "--runtime", "%httpdir%/cobol/cgwgnu %filevar%"});
  EXPECT_EQ(values.exit_code, 0) << values.output;
  // --program "Order.cbl" becomes the program "Order" in the message, and its fields land in the
  // existing "order".
  auto fields = test::RunProcess(
      {program, "--home", home.string(), "--project", "SHOP", "--program", "Order.cbl", (dir / "src" / "order.cbl").string()});
  EXPECT_EQ(fields.exit_code, 0) << fields.output;
  EXPECT_EQ(fields.output,
            "<field type=\"x\" size=\"5\">id</field>\n"
            "<field type=\"9\" size=\"8\" int=\"3\" dec=\"1\" sign=\"Y\">qty</field>\n"
            "tessaly_cobimport: 2 fields of Order written to " + (home / "xml" / "SHOP.xml").string() + "\n");
  // The whole file is rewritten with three-space steps and CR LF: empty elements for unset values,
  // "other" kept as it was, and "order" moved after it with its routeparams kept and its fields
  // added.
  EXPECT_EQ(ReadFile(home / "xml" / "SHOP.xml"),
            "<tesSALY>\r\n"
            "   <project>\r\n"
            "      <description></description>\r\n"
            "      <directory>/srv/app</directory>\r\n"
            "      <templatedir></templatedir>\r\n"
            "      <basedir></basedir>\r\n"
            "      <protectvars></protectvars>\r\n"
            "      <runtime>%httpdir%/cobol/cgwgnu %filevar%</runtime>\r\n"
            "      <runtimetype>2</runtimetype>\r\n"
            "      <processshow></processshow>\r\n"
            "   </project>\r\n"
            "   <program name=\"other\">\r\n"
            "      <field type=\"X\" size=\"2\">x</field>\r\n"
            "   </program>\r\n"
            "   <program name=\"order\" routeparams=\"id\">\r\n"
            "      <field type=\"x\" size=\"5\">id</field>\r\n"
            "      <field type=\"9\" size=\"8\" int=\"3\" dec=\"1\" sign=\"Y\">qty</field>\r\n"
            "   </program>\r\n"
            "</tesSALY>\r\n");

  // A source that cannot be read whole leaves the file alone.
  WriteFileAtomic(dir / "src" / "bad.cbl", "LINKAGE SECTION.\n*<TESSALY-DATA\n01 R.\n 05 A PIC 9(x).\n", 0644,
                    Durability::Volatile);
  // Taken before the failing run and compared byte for byte after it.
  const std::string before = ReadFile(home / "xml" / "SHOP.xml");
  auto bad = test::RunProcess(
      {program, "--home", home.string(), "--project", "SHOP", "--program", "order", (dir / "src" / "bad.cbl").string()});
  EXPECT_EQ(bad.exit_code, 1);
  // 9(x) in the fourth line is a bad repeat count, so nothing is written and the file stays as it
  // was.
  EXPECT_NE(bad.output.find("Bad Repeat Count at line 4"), std::string::npos) << bad.output;
  EXPECT_EQ(ReadFile(home / "xml" / "SHOP.xml"), before);
  // A project name containing ".." is refused with exit code 1 and a message naming it.
  auto outside = test::RunProcess({program, "--home", home.string(), "--project", "../x", "--directory", "d"});
  EXPECT_EQ(outside.exit_code, 1);
  EXPECT_EQ(outside.output, "tessaly_cobimport: ../x cannot name a project file\n");
}

}  // namespace
}  // namespace tessaly
