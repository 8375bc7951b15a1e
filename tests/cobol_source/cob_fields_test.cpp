/*
 * Checks how a COBOL source with a marker comment becomes published field lines. Published parses
 * with the data keywords in marker mode and builds the data tables. It then takes the group and
 * prefix from the last marker and formats each field that GroupFields finds for that group in
 * WorkingStorage. The first test runs a table of sources through that path; the second calls
 * FindDataMarker, PublishedName and GroupFields on their own.
 */
#include "cobol_source/cob_fields.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaly {
namespace {

// The field lines a source publishes, as its marker comment asks.
std::vector<std::string> Published(std::string_view source) {
  TCobParser parser;
  RegisterDataKeywords(parser);
  // Marker mode has to be on before Parse, or a *< comment is not read as a marker token.
  parser.MarkerMode = true;
  parser.Parse(source);
  TCobTables tables(parser);
  // The tables are built from the tokens the parser already holds, so this has to follow Parse.
  tables.BuildTables();
  const CobDataMarker marker = FindDataMarker(parser);
  std::vector<std::string> lines;
  // Only WorkingStorage is searched, which is why a group under LINKAGE publishes nothing in the
  // rows below.
  for (const auto& field : GroupFields(tables.WorkingStorage, marker.group)) lines.push_back(FieldLine(field, marker.prefix));
  return lines;
}

struct Row {
  const char* name;
  std::string source;
  std::vector<std::string> lines;
};

TEST(CobFields, MarkedGroupBecomesFieldLines) {
  const std::string order =
      "       WORKING-STORAGE SECTION.\n"
      "       *<TESSALY-DATA PREFIX = \"WS-\">\n"
      "       01 WS-ORDER.\n"
      "          05 WS-CUSTOMER   PIC X(30).\n"
      "          05 WS-AMOUNT     PIC 9(5)V99.\n"
      "       01 OTHER-DATA PIC X.\n";
  // Worked sizes: 9(5)V99 gives size 9, two more than its seven digits, and S9(5)V99 gives 11.
  // With prefix WS-, CUST-WS-X loses its first three characters and becomes t-ws-x. ws-lower keeps
  // its name, because the prefix compares with case.
  const std::vector<Row> rows = {
      {"the example order", order,
       {"<field type=\"x\" size=\"30\">customer</field>", "<field type=\"9\" size=\"9\" int=\"5\" dec=\"2\">amount</field>"}},
      {"a signed item counts sign and point twice",
       "WORKING-STORAGE SECTION.\n*<TESSALY-DATA\n01 G.\n 05 BAL PIC S9(5)V99.\n 05 N PIC 9(3).\n",
       {"<field type=\"9\" size=\"11\" int=\"5\" dec=\"2\">bal</field>", "<field type=\"9\" size=\"3\" int=\"3\">n</field>"}},
      {"the prefix goes wherever it stands in the name",
       "WORKING-STORAGE SECTION.\n*<TESSALY-DATA PREFIX = 'WS-'>\n01 G.\n 05 WS-NAME PIC X.\n 05 CUST-WS-X PIC X(2).\n"
       " 05 ws-lower PIC X.\n",
       {"<field type=\"x\" size=\"1\">name</field>", "<field type=\"x\" size=\"2\">t-ws-x</field>",
        "<field type=\"x\" size=\"1\">ws-lower</field>"}},
      {"groups, edited items and items without picture are skipped; 77 ends the group",
       "WORKING-STORAGE SECTION.\n*<TESSALY-DATA>\n01 G.\n 05 SUB.\n  10 A PIC X.\n 05 E PIC ZZ9.\n 05 C VALUE 1.\n"
       " 05 D PIC 9 COMP-3.\n77 AFTER PIC X.\n",
       {"<field type=\"x\" size=\"1\">a</field>", "<field type=\"9\" size=\"1\" int=\"1\">d</field>"}},
      {"the last marker counts",
       "WORKING-STORAGE SECTION.\n*<TESSALY-DATA PREFIX=\"A-\">\n01 FIRST-G.\n 05 A-X PIC X.\n"
       "*<TESSALY-DATA>\n01 SECOND-G.\n 05 B-Y PIC X.\n",
       {"<field type=\"x\" size=\"1\">b-y</field>"}},
      {"no marker publishes nothing", "WORKING-STORAGE SECTION.\n01 G.\n 05 A PIC X.\n", {}},
      {"a marker written as a plain comment publishes nothing",
       "WORKING-STORAGE SECTION.\n* TESSALY-DATA\n01 G.\n 05 A PIC X.\n", {}},
      {"the group must be in WORKING-STORAGE",
       "LINKAGE SECTION.\n*<TESSALY-DATA\n01 G.\n 05 A PIC X.\n", {}},
      {"a picture error keeps the fields before it",
       "WORKING-STORAGE SECTION.\n*<TESSALY-DATA\n01 G.\n 05 A PIC X.\n 05 B PIC X9.\n 05 C PIC X.\n",
       {"<field type=\"x\" size=\"1\">a</field>", "<field type=\"x\" size=\"1\">b</field>"}},
  };
  // Each row's name is printed with a failed comparison.
  for (const auto& row : rows) EXPECT_EQ(Published(row.source), row.lines) << row.name;
}

TEST(CobFields, MarkerOptionsAndNames) {
  TCobParser parser;
  parser.MarkerMode = true;
  // The marker is token 0, since leading blanks make no token; the unknown option other=1 does not
  // disturb the prefix.
  parser.Parse("  *<TESSALY-DATA prefix = \"WS-\" other=1>\n  01 WS-REC.");
  const CobDataMarker marker = FindDataMarker(parser);
  EXPECT_EQ(marker.index, 0);
  EXPECT_EQ(marker.prefix, "WS-");
  EXPECT_EQ(marker.group, "WS-REC");

  // A new Parse drops the earlier marker: index -1 and an empty group mean none was found.
  parser.Parse("01 A.");
  EXPECT_EQ(FindDataMarker(parser).index, -1);
  EXPECT_EQ(FindDataMarker(parser).group, "");

  EXPECT_EQ(PublishedName("WS-NAME", "WS-"), "NAME");
  EXPECT_EQ(PublishedName("ws-name", "WS-"), "ws-name");  // the prefix compares with case
  EXPECT_EQ(PublishedName("NAME", ""), "NAME");
  // A name equal to its prefix leaves nothing.
  EXPECT_EQ(PublishedName("AB", "AB"), "");
  EXPECT_TRUE(GroupFields(TCobVarList{}, "").Count() == 0);
}

}  // namespace
}  // namespace tessaly
