/*
 * Tests THttpProject, which reads a project XML into project values and a list of programs, each
 * with fields. The reader compares element names without case, trims values, lowercases program
 * and field names and ignores unknown elements. It fills defaults for missing field attributes and
 * tolerates bare ampersands and truncated text. SaveToFile writes a fixed layout with CRLF line
 * ends, escaped text and only the attributes that carry meaning, and LoadFromFile reads it back to
 * equal values. Small helpers such as RunsThroughShell, ShowsProcess and the field's numeric
 * accessors turn the stored text into decisions.
 */
#include "common/http_project.hpp"

#include <gtest/gtest.h>

#include "common/files.hpp"
#include "support/temp_dir.hpp"

namespace tessaly {
namespace {

// Builds a project straight from XML text, with no FileName set.
THttpProject Read(const std::string& xml) {
  THttpProject p;
  p.ReadXml(xml);
  return p;
}

// The sample exercises the reader's leniency: mixed-case tags, padded attribute values, an unknown
// element, blank lines between fields and a field with no attributes.
constexpr const char* kShop = R"(<tesSALY>
   <project>
      <description>Shop</description>
      <directory>/srv/shop</directory>
      <templatedir>/srv/shop/tpl</templatedir>
      <basedir>/shop</basedir>
      <protectvars>price,total;tax, user</protectvars>
      <runtime>%httpdir%/cobol/cgwgnu %filevar%</runtime>
      <runtimetype>2</runtimetype>
      <processshow>1</processshow>
      <unknown>ignored</unknown>
   </project>
   <PROGRAM Name="CustList" routeparams=" id/page ">
      <field type=" 9 " size="7" int="5" dec="2" sign="Y">BALANCE</field>
      <field>Name</field>

      <field type="x" size="30">City</field>
   </PROGRAM>
   <program name="Order">
      <field type="9" int="3" sign=" yes ">qty</field>
   </program>
</tesSALY>)";

TEST(HttpProject, ReadsProjectValuesAndPrograms) {
  THttpProject p = Read(kShop);
  EXPECT_EQ(p.Description, "Shop");
  EXPECT_EQ(p.Directory, "/srv/shop");
  EXPECT_EQ(p.TemplateDir, "/srv/shop/tpl");
  EXPECT_EQ(p.BaseDir, "/shop");
  EXPECT_EQ(p.Runtime, "%httpdir%/cobol/cgwgnu %filevar%");
  EXPECT_EQ(p.RuntimeType, "2");
  EXPECT_EQ(p.ProcessShow, "1");
  // With RuntimeType "2" nothing goes through the shell, and ProcessShow "1" is the value that
  // turns showing off.
  EXPECT_FALSE(p.RunsThroughShell());
  EXPECT_FALSE(p.ShowsProcess());
  // Only commas separate; names are not trimmed.
  EXPECT_EQ(p.ProtectedVariables(), (std::vector<std::string>{"price", "total;tax", " user"}));

  ASSERT_EQ(p.Programs.size(), 2u);
  const THttpProgram& list = p.Programs[0];
  EXPECT_EQ(list.Name, "custlist");
  EXPECT_EQ(list.RouteParams, "id/page");
  ASSERT_EQ(list.Parameters.size(), 3u);  // blank text between fields makes none
  // " 9 " is trimmed to 9, the name is lowercased, and Sign "Y" counts as signed.
  EXPECT_EQ(list.Parameters[0], (ThttpParameter{"balance", "9", "7", "5", "2", "Y"}));
  EXPECT_TRUE(list.Parameters[0].IsSigned());
  // A bare field gets the defaults type X, size 1, int 0, dec 0 and sign N.
  EXPECT_EQ(list.Parameters[1], (ThttpParameter{"name", "X", "1", "0", "0", "N"}));
  EXPECT_EQ(list.Parameters[2].Type, "X");
  EXPECT_EQ(list.Parameters[2].SizeValue(), 30);
  EXPECT_EQ(p.Programs[1].RouteParams, "");
  // Sign is trimmed to "yes", which does not count as signed, although "Y" and "1" do.
  EXPECT_EQ(p.Programs[1].Parameters[0].Sign, "yes");
  EXPECT_FALSE(p.Programs[1].Parameters[0].IsSigned());
}

TEST(HttpProject, ProgramLookupIgnoresCase) {
  THttpProject p = Read(kShop);
  // Lookup ignores case against the lowercased stored names and gives -1 when no program matches.
  for (const char* name : {"CUSTLIST", "custlist", "CustList"}) EXPECT_EQ(p.Programs.IndexOfProgram(name), 0) << name;
  EXPECT_EQ(p.Programs.IndexOfProgram("order"), 1);
  EXPECT_EQ(p.Programs.IndexOfProgram("missing"), -1);
}

TEST(HttpProject, RunTimeKindsAndFieldNumbers) {
  struct Row { const char* type; bool shell; };
  // Only runtime types "0" and "1" run through the shell; any other value, including a non-number
  // or empty text, does not.
  for (const Row& r : {Row{"0", true}, Row{"1", true}, Row{"2", false}, Row{"7", false}, Row{"x", false}, Row{"", false}}) {
    THttpProject p;
    p.RuntimeType = r.type;
    EXPECT_EQ(p.RunsThroughShell(), r.shell) << r.type;
  }
  THttpProject p;
  // Any ProcessShow other than "1" shows the process, even empty or non-numeric text.
  for (const char* show : {"0", "", "x"}) {
    p.ProcessShow = show;
    EXPECT_TRUE(p.ShowsProcess()) << show;
  }
  // A size of "abc" and an empty int both read as 1, dec "2" reads as 2, and sign "1" counts as
  // signed.
  ThttpParameter f{"a", "9", "abc", "", "2", "1"};
  EXPECT_EQ(f.SizeValue(), 1);
  EXPECT_EQ(f.IntValue(), 1);
  EXPECT_EQ(f.DecValue(), 2);
  EXPECT_TRUE(f.IsSigned());
}

// RESIDENT: "Y" in any case runs the programs inside the warm gateways; the element is
// written back only when the project has it.
TEST(HttpProject, ResidentIsReadAndKept) {
  struct Row { const char* value; bool resident; };
  for (const Row& r : {Row{"Y", true}, Row{" y ", true}, Row{"N", false}, Row{"", false}, Row{"yes", false}}) {
    // Each row wraps its value in a minimal document; " y " is trimmed and matched without case,
    // but "yes" is not accepted.
    THttpProject p = Read(std::string("<tesSALY><project><resident>") + r.value + "</resident></project></tesSALY>");
    EXPECT_EQ(p.IsResident(), r.resident) << r.value;
  }
  test::TempDir dir;
  THttpProject p = Read("<tesSALY><project><resident>Y</resident></project></tesSALY>");
  p.FileName = dir / "R.xml";
  p.SaveToFile();
  // Children of project are saved with six spaces of indentation and a CRLF line end.
  EXPECT_NE(ReadFile(p.FileName).find("      <resident>Y</resident>\r\n"), std::string::npos);
  THttpProject again;
  again.FileName = p.FileName;
  again.LoadFromFile();
  EXPECT_TRUE(again.IsResident());
  // kShop has no resident element, so ToXml writes none.
  EXPECT_EQ(Read(kShop).ToXml().find("resident"), std::string::npos);
}

TEST(HttpProject, SavedLayoutAndRoundTrip) {
  test::TempDir dir;
  THttpProject p = Read(kShop);
  p.Description = "Sales & Marketing <EU>";
  p.FileName = dir / "SHOP.xml";
  p.SaveToFile();
  const std::string text = ReadFile(p.FileName);
  // The first 60 characters cover the root, the project element and the description up to the
  // escaped ampersand.
  EXPECT_EQ(text.substr(0, 60), std::string("<tesSALY>\r\n   <project>\r\n      <description>Sales &amp; Mark"));
  // The program name is saved lowercased and the route parameters trimmed. A type X field gets no
  // int, dec or sign attributes.
  EXPECT_NE(text.find("   <program name=\"custlist\" routeparams=\"id/page\">\r\n"
                      "      <field type=\"9\" size=\"7\" int=\"5\" dec=\"2\" sign=\"Y\">balance</field>\r\n"
                      "      <field type=\"X\" size=\"1\">name</field>\r\n"),
            std::string::npos);
  // Type 9 without decimals writes no dec; an unsigned field no sign.
  EXPECT_NE(text.find("<field type=\"9\" size=\"1\" int=\"3\">qty</field>"), std::string::npos);
  EXPECT_TRUE(text.ends_with("   </program>\r\n</tesSALY>\r\n"));

  THttpProject back;
  back.FileName = p.FileName;
  back.LoadFromFile();
  EXPECT_EQ(back.Description, "Sales & Marketing <EU>");
  // The full round trip keeps the escaped description, the first program and the raw protect list.
  EXPECT_EQ(back.Programs[0], p.Programs[0]);
  EXPECT_EQ(back.ProtectVars, p.ProtectVars);
}

TEST(HttpProject, OlderFileWithBareAmpersandReadsCompletely) {
  // An ampersand that starts no entity is kept as literal text instead of ending the parse, so
  // later elements and both programs still load.
  THttpProject p = Read(
      "<tesSALY><project><description>Sales & Marketing</description><directory>/d</directory>"
      "<runtime>run a && b</runtime></project>"
      "<program name=\"p1\"><field size=\"2\">a</field></program>"
      "<program name=\"p2\"><field>b</field></program></tesSALY>");
  EXPECT_EQ(p.Description, "Sales & Marketing");
  EXPECT_EQ(p.Directory, "/d");
  EXPECT_EQ(p.Runtime, "run a && b");
  ASSERT_EQ(p.Programs.size(), 2u);
  EXPECT_EQ(p.Programs[1].Parameters[0].Name, "b");
}

TEST(HttpProject, MalformedFileKeepsWhatWasRead) {
  // The root is not tesSALY and the text stops mid-tag. Values and the complete program before the
  // cut are still kept. Whether the cut program survives is left open, hence ASSERT_GE.
  THttpProject p = Read("<x><project><directory>/d</directory></project>"
                        "<program name=\"ok\"><field>a</field></program>"
                        "<program name=\"cut\"><field>b</field><field <<");
  EXPECT_EQ(p.Directory, "/d");
  ASSERT_GE(p.Programs.size(), 1u);
  EXPECT_EQ(p.Programs[0].Name, "ok");
}

TEST(HttpProject, LoadClearsAndMissingFileLeavesItEmpty) {
  test::TempDir dir;
  THttpProject p = Read(kShop);
  p.FileName = dir / "none.xml";
  // Loading clears the earlier values first, so a missing file leaves an empty project, yet
  // FileName is kept.
  p.LoadFromFile();
  EXPECT_EQ(p.Directory, "");
  EXPECT_TRUE(p.Programs.empty());
  EXPECT_EQ(p.FileName, dir / "none.xml");
  // Empty text, a long run of '<' and embedded NUL and non-UTF-8 bytes must all be parsed without
  // an exception.
  for (const std::string& hostile : {std::string(), std::string(100000, '<'), std::string("\0\xff\xfe", 3)}) {
    EXPECT_NO_THROW(Read(hostile));
  }
}

}  // namespace
}  // namespace tessaly
