/*
 * Tests how a project's XML file is rewritten from COBOL sources and from values.
 * ProjectWithProgram replaces or appends one program's field list, and ProjectWithValues sets the
 * description, directory and runtime. Each takes and returns the file text and throws
 * std::system_error when the text cannot be read whole. UpdateProgramFile and UpdateProjectFile do
 * the same to a file on disk, the first publishing a source's fields through PublishFields, and
 * CobProjectFile maps a project name to its file under a home folder. Each rewrite is checked both
 * as text and as the THttpProject that ReadXml gets back.
 */
#include "cobol_source/cob_project.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "cobol_source/cob_fields.hpp"
#include "common/files.hpp"
#include "support/temp_dir.hpp"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

// A project file as the editor writes it, with routes and a field of every kind.
const std::string kEditorFile =
    "<tesSALY>\r\n"
    "   <project>\r\n"
    "      <description>Shop &amp; more</description>\r\n"
    "      <directory>shop</directory>\r\n"
    "      <templatedir>shop/templates</templatedir>\r\n"
    "      <basedir>/shop</basedir>\r\n"
    "      <protectvars>CAPTCHA,ROLE</protectvars>\r\n"
    "      <runtime>%httpdir%/cobol/cgwgnu %filevar%</runtime>\r\n"
    "      <runtimetype>2</runtimetype>\r\n"
    "      <processshow>1</processshow>\r\n"
    "   </project>\r\n"
    "   <program name=\"custlist\" routeparams=\"\">\r\n"
    "      <field type=\"X\" size=\"40\">username</field>\r\n"
    "   </program>\r\n"
    "   <program name=\"ORDER\" routeparams=\"id/page\">\r\n"
    "      <field type=\"X\" size=\"5\">id</field>\r\n"
    "   </program>\r\n"
    "   <program name=\"custsave\" routeparams=\"id\">\r\n"
    "      <field type=\"9\" size=\"7\" int=\"5\" dec=\"2\" sign=\"Y\">balance</field>\r\n"
    "      <field type=\"9\" int=\"7\" dec=\"2\">limit</field>\r\n"
    "   </program>\r\n"
    "</tesSALY>\r\n";

// These are the two fields the example order source publishes; customer leaves Type unset, and the
// rewritten file still shows it with type x.
THttpParameterList PublishedOrder() {
  ThttpParameter customer;
  customer.Name = "customer";
  customer.Size = "30";
  ThttpParameter amount;
  amount.Name = "amount";
  amount.Type = "9";
  amount.Size = "9";
  amount.Int = "5";
  amount.Dec = "2";
  THttpParameterList fields;
  fields.push_back(customer);
  fields.push_back(amount);
  return fields;
}

TEST(CobProject, RewriteKeepsTheProjectBlockOtherProgramsAndRoutes) {
  // Order matches ORDER regardless of case. The program moves to the end under the name order and
  // keeps its routeparams, custlist loses its empty routeparams and limit gains size 1. The
  // project block keeps its text and its CRLF line ends.
  const std::string rewritten = ProjectWithProgram(kEditorFile, "Order", PublishedOrder());
  EXPECT_EQ(rewritten,
            "<tesSALY>\r\n"
            "   <project>\r\n"
            "      <description>Shop &amp; more</description>\r\n"
            "      <directory>shop</directory>\r\n"
            "      <templatedir>shop/templates</templatedir>\r\n"
            "      <basedir>/shop</basedir>\r\n"
            "      <protectvars>CAPTCHA,ROLE</protectvars>\r\n"
            "      <runtime>%httpdir%/cobol/cgwgnu %filevar%</runtime>\r\n"
            "      <runtimetype>2</runtimetype>\r\n"
            "      <processshow>1</processshow>\r\n"
            "   </project>\r\n"
            "   <program name=\"custlist\">\r\n"
            "      <field type=\"X\" size=\"40\">username</field>\r\n"
            "   </program>\r\n"
            "   <program name=\"custsave\" routeparams=\"id\">\r\n"
            "      <field type=\"9\" size=\"7\" int=\"5\" dec=\"2\" sign=\"Y\">balance</field>\r\n"
            "      <field type=\"9\" size=\"1\" int=\"7\" dec=\"2\">limit</field>\r\n"
            "   </program>\r\n"
            "   <program name=\"order\" routeparams=\"id/page\">\r\n"
            "      <field type=\"x\" size=\"30\">customer</field>\r\n"
            "      <field type=\"9\" size=\"9\" int=\"5\" dec=\"2\">amount</field>\r\n"
            "   </program>\r\n"
            "</tesSALY>\r\n");

  // What the server reads back: the old project with the one program replaced.
  THttpProject before, after;
  before.ReadXml(kEditorFile);
  after.ReadXml(rewritten);
  THttpProject expected = before;
  // Programs[1] is ORDER in kEditorFile; the expected project moves it to the end with the new
  // fields.
  THttpProgram order = expected.Programs[1];
  expected.Programs.erase(expected.Programs.begin() + 1);
  order.Parameters = PublishedOrder();
  expected.Programs.push_back(order);
  EXPECT_EQ(after, expected);

  // Publishing the same fields again changes nothing; a new program goes last.
  EXPECT_EQ(ProjectWithProgram(rewritten, "order", PublishedOrder()), rewritten);
  THttpProject added;
  // An empty field list still adds the program, as the fourth one.
  added.ReadXml(ProjectWithProgram(rewritten, "fresh", {}));
  ASSERT_EQ(added.Programs.size(), 4u);
  EXPECT_EQ(added.Programs[3].Name, "fresh");
  EXPECT_TRUE(added.Programs[3].Parameters.empty());
  // &amp; in the file reads back as a single &.
  EXPECT_EQ(added.Description, "Shop & more");
}

// Publishing and recording values rewrite the file; every setting of the project block
// survives, the run mode among them (a resident project stayed forked after a publish).
TEST(CobProject, RewritesKeepEverySettingOfTheProjectBlock) {
  for (const char* resident : {"Y", "N", ""}) {
    SCOPED_TRACE(std::string("resident=") + resident);
    THttpProject project;
    project.ReadXml(kEditorFile);
    // Resident takes each value in turn, is written out with ToXml and is then passed through both
    // rewrites.
    project.Resident = resident;
    const std::string file = project.ToXml();
    CobProjectValues values;
    values.Description = "New";
    for (const std::string& rewritten :
         {ProjectWithProgram(file, "order", PublishedOrder()), ProjectWithValues(file, values)}) {
      THttpProject after;
      after.ReadXml(rewritten);
      EXPECT_EQ(after.Resident, resident);
      // IsResident holds only for Y.
      EXPECT_EQ(after.IsResident(), std::string(resident) == "Y");
      EXPECT_EQ(after.Runtime, project.Runtime);
      EXPECT_EQ(after.ProtectVars, project.ProtectVars);
    }
  }
}

// One call of ProjectWithValues: the starting text, the values to apply and the project that
// ReadXml should get from the result.
struct ValuesRow {
  const char* name;
  std::string existing;
  CobProjectValues values;
  THttpProject expected;  // FileName unset
};

TEST(CobProject, ProjectValuesGoIntoTheProjectBlock) {
  THttpProject editor;
  editor.ReadXml(kEditorFile);
  THttpProject changed = editor;
  changed.Description = "New <desc>";
  changed.Directory = "/srv/shop";
  changed.Runtime = "cobcrun %filevar%";
  THttpProject directory_only = editor;
  directory_only.Directory = "";
  // A new file gets RuntimeType 2 and ProcessShow 1 besides the three given values.
  THttpProject fresh;
  fresh.Description = "d";
  fresh.Directory = "dir";
  fresh.Runtime = "r";
  // How to start the programs comes from the GnuCOBOL preset when the file has none.
  fresh.RuntimeType = "2";
  fresh.ProcessShow = "1";
  // An existing file that holds only a description must read back as just that, with no run-time
  // values filled in.
  THttpProject bare;
  bare.Description = "kept";
  // The three values are description, directory and runtime, in that order; std::nullopt leaves
  // one as it was and an empty string empties it.
  const std::vector<ValuesRow> rows = {
      {"all three replaced, programs kept", kEditorFile, {"New <desc>", "/srv/shop", "cobcrun %filevar%"}, changed},
      {"a value not given stays, an empty one empties", kEditorFile, {std::nullopt, "", std::nullopt}, directory_only},
      {"a new file", "", {"d", "dir", "r"}, fresh},
      {"blank text is a new file", " \r\n", {"d", "dir", "r"}, fresh},
      // An existing project's empty run-time values are its own: a values update
      // does not start hiding its programs' console output.
      {"an existing file keeps its empty values", "<tesSALY><project><description>kept</description></project></tesSALY>",
       {std::nullopt, std::nullopt, std::nullopt}, bare},
  };
  for (const auto& row : rows) {
    THttpProject read;
    read.ReadXml(ProjectWithValues(row.existing, row.values));
    EXPECT_EQ(read, row.expected) << row.name;
  }
}

TEST(CobProject, FilesThatCannotBeReadWholeAreNotRewritten) {
  // Each text is cut off or is not XML, so both rewrites throw rather than return partial text.
  for (const char* broken : {"<tesSALY><project><directory>x</directory></project><program name=\"a\">",
                             "<tesSALY><program name=\"a\"></tesSALY>", "not xml at all <"}) {
    EXPECT_THROW(ProjectWithProgram(broken, "a", {}), std::system_error) << broken;
    EXPECT_THROW(ProjectWithValues(broken, {}), std::system_error) << broken;
  }
  // Files written by older editors hold a stray "&": that is text, not an error.
  THttpProject stray;
  // A bare & in the description is read as text and kept.
  stray.ReadXml(ProjectWithValues("<tesSALY><project><description>A & B</description></project></tesSALY>", {}));
  EXPECT_EQ(stray.Description, "A & B");
}

// Each test gets a fresh temporary home; file is the path that CobProjectFile gives for the
// project Shop, as the last of these tests shows.
struct FileFixture : testing::Test {
  test::TempDir dir;
  fs::path home = dir.Path();
  fs::path file = dir / "xml" / "SHOP.xml";
  void Write(const fs::path& path, const std::string& text) { WriteFileAtomic(path, text, 0644, Durability::Volatile); }
};

using CobProjectFiles = FileFixture;

TEST_F(CobProjectFiles, ProgramsArePublishedFromSourceIntoTheFile) {
  fs::create_directories(dir / "xml");
  fs::create_directories(dir / "shop");
  Write(file, kEditorFile);
  // The project's folder holds the copy file the source names.
  Write(dir / "shop" / "orderrec.cpy", "          05 WS-CUSTOMER   PIC X(30).\n          05 WS-AMOUNT     PIC 9(5)V99.\n");
  const std::string source =
      "       WORKING-STORAGE SECTION.\r\n"
      "       *<TESSALY-DATA PREFIX = \"WS-\">\r\n"
      "       01 WS-ORDER.\r\n"
      "          COPY \"orderrec.cpy\".\r\n"
      "       01 OTHER-DATA PIC X.\r\n";
  // The project's directory, shop, is resolved under home, where orderrec.cpy lies, so the copied
  // entries become the group's fields.
  const CobPublication publication = UpdateProgramFile(file, home, "ORDER", source);
  EXPECT_TRUE(publication.ok);
  EXPECT_EQ(publication.warnings, std::vector<std::string>{});
  EXPECT_EQ(publication.group, "WS-ORDER");
  // The file equals what ProjectWithProgram makes from the editor text, so ORDER is written as
  // order.
  EXPECT_EQ(ReadFile(file), ProjectWithProgram(kEditorFile, "order", PublishedOrder()));

  EXPECT_TRUE(publication.written);

  // A source that publishes nothing (no marker, or a group it does not hold) leaves a
  // program the file lists with its fields; a new program is listed without any.
  const std::string published = ReadFile(file);
  for (const std::string& nothing : {std::string("       WORKING-STORAGE SECTION.\n       01 WS-ORDER PIC X.\n"),
                                     std::string("       WORKING-STORAGE SECTION.\n       01 A PIC X.\n")}) {
    CobSourceOptions options;
    // The second source has a group, A, but the options ask for NOSUCH, so no group is found.
    if (nothing.find("01 A ") != std::string::npos) options.group = "NOSUCH";
    const CobPublication kept = UpdateProgramFile(file, home, "order", nothing, options);
    EXPECT_TRUE(kept.ok);
    EXPECT_FALSE(kept.written) << nothing;
    EXPECT_EQ(ReadFile(file), published) << nothing;
  }
  // other is not in the file, so it is added with no fields and the file is written.
  const CobPublication added = UpdateProgramFile(file, home, "other", "       WORKING-STORAGE SECTION.\n       01 A PIC X.\n");
  EXPECT_TRUE(added.written);
  EXPECT_EQ(ReadFile(file), ProjectWithProgram(published, "other", {}));
  // Puts back the file without other for the checks that follow.
  Write(file, published);

  // A source that cannot be read whole leaves the file as it was.
  const std::string before = ReadFile(file);
  const CobPublication bad = UpdateProgramFile(file, home, "order", "WORKING-STORAGE SECTION.\n*<TESSALY-DATA\n01 G.\n 05 A PIC X(A).\n");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.error, "Bad Repeat Count at line 4, column 11: X(A)");
  EXPECT_EQ(ReadFile(file), before);

  // So does a project file that is not well-formed.
  Write(file, "<tesSALY><project><directory>shop</directory></project><program name=\"keep\">");
  // The malformed file makes both calls throw before anything is written.
  EXPECT_THROW(UpdateProgramFile(file, home, "order", source), std::system_error);
  EXPECT_THROW(UpdateProjectFile(file, {"d", "d", "d"}), std::system_error);
  EXPECT_EQ(ReadFile(file), "<tesSALY><project><directory>shop</directory></project><program name=\"keep\">");
}

// A copy file the project's folder lacks is taken from the server's copybook folder
// cobol/copy, then from cobol/ itself.
TEST_F(CobProjectFiles, CopyFilesComeFromTheServersCopybookFolders) {
  fs::create_directories(dir / "xml");
  fs::create_directories(dir / "shop");
  const std::string source =
      "       WORKING-STORAGE SECTION.\r\n"
      "       *<TESSALY-DATA PREFIX = \"WS-\">\r\n"
      "       01 WS-ORDER.\r\n"
      "          COPY \"orderrec.cpy\".\r\n";
  // cobol is removed at the start of each pass, so only the folder under test holds the copy file.
  for (const fs::path folder : {dir / "cobol" / "copy", dir / "cobol"}) {
    Write(file, kEditorFile);
    fs::remove_all(dir / "cobol");
    fs::create_directories(folder);
    Write(folder / "orderrec.cpy", "          05 WS-CUSTOMER   PIC X(30).\n          05 WS-AMOUNT     PIC 9(5)V99.\n");
    const CobPublication publication = UpdateProgramFile(file, home, "order", source);
    EXPECT_TRUE(publication.ok) << folder << ": " << publication.error;
    EXPECT_EQ(ReadFile(file), ProjectWithProgram(kEditorFile, "order", PublishedOrder())) << folder;
  }
}

TEST_F(CobProjectFiles, NewProjectsAndTheirFileNames) {
  // No xml folder yet: it is made; the file is the one the server's cache reads.
  const auto shop = CobProjectFile(home, "Shop");
  ASSERT_TRUE(shop);
  EXPECT_EQ(*shop, dir / "xml" / "SHOP.xml");
  UpdateProjectFile(*shop, {"The shop", "shop", "%httpdir%/cobol/cgwgnu %filevar%"});
  THttpProject read;
  read.ReadXml(ReadFile(*shop));
  EXPECT_EQ(read.Directory, "shop");
  // A file made only from values lists no programs.
  EXPECT_TRUE(read.Programs.empty());

  // A file written in another case is the one rewritten, and keeps its permissions.
  Write(dir / "xml" / "crm.xml", kEditorFile);
  ::chmod((dir / "xml" / "crm.xml").c_str(), 0600);
  // The existing crm.xml is returned for CRM, matching the name regardless of case.
  EXPECT_EQ(*CobProjectFile(home, "CRM"), dir / "xml" / "crm.xml");
  UpdateProjectFile(dir / "xml" / "crm.xml", {"CRM", std::nullopt, std::nullopt});
  struct stat st {};
  ASSERT_EQ(::stat((dir / "xml" / "crm.xml").c_str(), &st), 0);
  // The 0600 mode set before the rewrite is still there after it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Empty names, .. and names with a slash or a backslash are refused.
  for (const char* bad : {"", "..", "../etc", "a/b", "a\\b"}) EXPECT_FALSE(CobProjectFile(home, bad)) << bad;
}

// One source for PublishFields, with the FieldLine of each field it publishes and the start of
// each warning.
struct PublishRow {
  const char* name;
  std::string source;
  std::vector<std::string> lines;     // FieldLine of each published field
  std::vector<std::string> warnings;  // the start of each warning
};

TEST(CobPublish, WhatASourcePublishes) {
  // Sizes: S9(5)V99 without a separate sign gives 11 and a warning; with a trailing separate sign
  // it gives 11 and sign Y. 9(3)- gives 5 with sign Y and S99 SIGN SEPARATE gives 4, while S99
  // SIGN LEADING SEPARATE also gives 4 but has no sign and gets a warning. An unnamed item, or one
  // whose name is only the prefix, is published as filler.
  const std::vector<PublishRow> rows = {
      {"a signed item: no sign, the size adjusted twice",
       "WORKING-STORAGE SECTION.\n*<TESSALY-DATA\n01 G.\n 05 BAL PIC S9(5)V99.\n",
       {"<field type=\"9\" size=\"11\" int=\"5\" dec=\"2\">bal</field>"},
       {"BAL (line 4): its sign does not reach the program"}},
      {"a trailing separate sign travels",
       "WORKING-STORAGE SECTION.\n*<TESSALY-DATA\n01 G.\n 05 Q PIC S9(5)V99 SIGN IS TRAILING SEPARATE CHARACTER.\n"
       " 05 T PIC 9(3)-.\n 05 U PIC S99 SIGN SEPARATE.\n",
       {"<field type=\"9\" size=\"11\" int=\"5\" dec=\"2\" sign=\"Y\">q</field>",
        "<field type=\"9\" size=\"5\" int=\"3\" sign=\"Y\">t</field>",
        "<field type=\"9\" size=\"4\" int=\"2\" sign=\"Y\">u</field>"},
       {}},
      {"a leading separate sign does not",
       "WORKING-STORAGE SECTION.\n*<TESSALY-DATA\n01 G.\n 05 L PIC S99 SIGN LEADING SEPARATE.\n",
       {"<field type=\"9\" size=\"4\" int=\"2\">l</field>"},
       {"L (line 4): its sign does not reach the program"}},
      {"the prefix comes off the front wherever it stands",
       "WORKING-STORAGE SECTION.\n*<TESSALY-DATA PREFIX = \"WS-\">\n01 G.\n 05 WS-NAME PIC X.\n 05 CUST-WS-X PIC X(2).\n",
       {"<field type=\"x\" size=\"1\">name</field>", "<field type=\"x\" size=\"2\">t-ws-x</field>"},
       {}},
      {"a free-form marker inside a *> comment",
       "WORKING-STORAGE SECTION.\n*> *<TESSALY-DATA PREFIX = 'W-'>\n01 G.\n 05 W-A PIC X(3).\n",
       {"<field type=\"x\" size=\"3\">a</field>"},
       {}},
      {"a gateway module's record in LINKAGE",
       "WORKING-STORAGE SECTION.\n01 WS PIC X.\nLINKAGE SECTION.\n    *<TESSALY-DATA PREFIX=\"WEB-\">\n01 WEB-RECORD.\n"
       " 05 WEB-ID PIC X(5).\n",
       {"<field type=\"x\" size=\"5\">id</field>"},
       {}},
      {"repeated items are published once, with a warning",
       "WORKING-STORAGE SECTION.\n*<TESSALY-DATA\n01 G.\n 05 ROWS OCCURS 3.\n  10 R PIC X.\n 05 C PIC X OCCURS 2.\n",
       {"<field type=\"x\" size=\"1\">r</field>", "<field type=\"x\" size=\"1\">c</field>"},
       {"ROWS (line 4): OCCURS 3 is published as one field", "C (line 6): OCCURS 2 is published as one field"}},
      {"a picture error: the fields read before it",
       "WORKING-STORAGE SECTION.\n*<TESSALY-DATA\n01 G.\n 05 A PIC X.\n 05 B PIC X9.\n 05 C PIC X.\n",
       {"<field type=\"x\" size=\"1\">a</field>", "<field type=\"x\" size=\"1\">b</field>"},
       {"Bad Picture Format at line 5, column 11: X9"}},
      {"a copy file that is missing or includes itself is skipped",
       "WORKING-STORAGE SECTION.\n*<TESSALY-DATA\n01 G.\n 05 A PIC X.\n COPY \"missing.cpy\".\n",
       {"<field type=\"x\" size=\"1\">a</field>"},
       {"cannot find copy file missing.cpy (line 5)"}},
      {"no marker", "WORKING-STORAGE SECTION.\n01 G.\n 05 A PIC X.\n", {}, {}},
      {"items without a name keep their place",
       "WORKING-STORAGE SECTION.\n*<TESSALY-DATA PREFIX = \"WS-\">\n01 G.\n 05 PIC X(4).\n 05 WS- PIC 9.\n 05 WS-A PIC X.\n",
       {"<field type=\"x\" size=\"4\">filler</field>", "<field type=\"9\" size=\"1\" int=\"1\">filler</field>",
        "<field type=\"x\" size=\"1\">a</field>"},
       {}},
      {"an unterminated prefix runs to the line end",
       "WORKING-STORAGE SECTION.\n*<TESSALY-DATA PREFIX = \"WS-\n01 G.\n 05 WS-A PIC X.\n",
       {"<field type=\"x\" size=\"1\">a</field>"},
       {}},
  };
  for (const auto& row : rows) {
    // The copy folder does not exist, and group and prefix are left to the marker, so every named
    // copy file is missing.
    const CobPublication publication = PublishFields(row.source, {"/nonexistent-copy-folder", "", "", std::nullopt});
    // ok holds even with a picture error or a missing copy file; those become warnings.
    EXPECT_TRUE(publication.ok) << row.name;
    std::vector<std::string> lines;
    for (const auto& f : publication.fields) lines.push_back(FieldLine(f, true));
    EXPECT_EQ(lines, row.lines) << row.name;
    ASSERT_EQ(publication.warnings.size(), row.warnings.size()) << row.name;
    for (std::size_t i = 0; i < row.warnings.size(); ++i)
      EXPECT_TRUE(publication.warnings[i].starts_with(row.warnings[i])) << row.name << ": " << publication.warnings[i];
  }
}

TEST(CobPublish, SourcesThatCannotBeReadWhole) {
  // Beyond the parser's limits: refused, not published in part.
  std::string huge = "WORKING-STORAGE SECTION.\n*<TESSALY-DATA\n01 G.\n";
  while (huge.size() <= CobParserLimits{}.max_total_bytes) huge += std::string(1 << 20, ' ') + "\n";
  const CobPublication big = PublishFields(huge, {});
  EXPECT_FALSE(big.ok);
  // Past the cap nothing is published, and the error says the source was not read to its end.
  EXPECT_TRUE(big.error.starts_with("the source was not read to its end: source larger than")) << big.error;

  // A self-including copy file is read once; the source still publishes.
  test::TempDir dir;
  WriteFileAtomic(dir / "self.cpy", " 05 S PIC X.\n COPY \"self.cpy\".\n", 0644, Durability::Volatile);
  const CobPublication self =
      PublishFields("WORKING-STORAGE SECTION.\n*<TESSALY-DATA\n01 G.\n COPY \"self.cpy\".\n", {dir.Path(), "", "", std::nullopt});
  EXPECT_TRUE(self.ok);
  ASSERT_EQ(self.fields.size(), 1u);
  // The single field is S, lower-cased.
  EXPECT_EQ(self.fields[0].Name, "s");
  ASSERT_EQ(self.warnings.size(), 1u);
  EXPECT_NE(self.warnings[0].find("it includes itself"), std::string::npos);

  // Options name the group and the prefix instead of the marker.
  const CobPublication named = PublishFields("LINKAGE SECTION.\n01 REC.\n 05 P-ID PIC X(4).\n",
                                             {"", "", "rec", std::string("P-")});
  ASSERT_EQ(named.fields.size(), 1u);
  EXPECT_EQ(FieldLine(named.fields[0], true), "<field type=\"x\" size=\"4\">id</field>");
  // group_found is false when no group of the given name exists.
  EXPECT_FALSE(PublishFields("LINKAGE SECTION.\n01 REC.\n", {"", "", "absent", std::nullopt}).group_found);
}

}  // namespace
}  // namespace tessaly
