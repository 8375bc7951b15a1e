/*
 * Unit tests of the developer request handler: DevVar and DevAnswer are called directly, then
 * TCobDev runs against a temporary home that holds the project SHOP. Each Handle call goes through
 * the Home fixture, whose log vector collects every line TCobDev logs; the project file is then
 * reread to see whether and how it changed. The rows check the answer codes, which requests write
 * the file, how published fields are named, and that updproject never changes a project's
 * directory or runtime.
 */
#include "server/cobol/cob_dev.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/files.hpp"
#include "common/http_project.hpp"
#include "common/url_codec.hpp"
#include "support/test_home.hpp"

namespace tessaly::cobol {
namespace {

namespace fs = std::filesystem;

// The rows show the matching rules: names match whole and ignoring case ("xProID" is skipped), the
// first of repeated names wins, a name without "=" or an empty text gives "", and the value comes
// back still encoded ("a%20b+c").
TEST(CobDev, DevVarFindsTheFirstParameterIgnoringCase) {
  struct Row {
    const char* text;
    const char* name;
    const char* value;
  };
  const std::vector<Row> rows = {
      {"ProID=SHOP&func=updprogram", "proid", "SHOP"},
      {"a=1&PROID=x&proid=y", "ProID", "x"},
      {"xProID=no&ProID=yes", "ProID", "yes"},
      {"ProID=", "ProID", ""},
      {"ProID", "ProID", ""},
      {"code=a%20b+c&d=1", "code", "a%20b+c"},
      {"&&func=updproject&", "func", "updproject"},
      {"", "func", ""},
  };
  for (const auto& row : rows) EXPECT_EQ(DevVar(row.text, row.name), row.value) << row.text;
  // Code 0 is written bare, any other code in quotes.
  EXPECT_EQ(DevAnswer(0), "<html>\r\n<code=0>\r\n</html>\r\n");
  EXPECT_EQ(DevAnswer(1001), "<html>\r\n<code=\"1001\">\r\n</html>\r\n");
}

// The marker's PREFIX "WS-" names the group WS-ORDER, whose two fields are published as "customer"
// and "amount" (9(5)V99 gives Dec "2"). OTHER-DATA is a separate 01 level, so it is not among
// them.
const std::string kSource =
    "       WORKING-STORAGE SECTION.\r\n"
    "       *<TESSALY-DATA PREFIX = \"WS-\">\r\n"
    "       01 WS-ORDER.\r\n"
    "          05 WS-CUSTOMER   PIC X(30).\r\n"
    "          05 WS-AMOUNT     PIC 9(5)V99.\r\n"
    "       01 OTHER-DATA PIC X.\r\n";

/** A home with the project SHOP, and the developer interface on it. */
struct Home : test::TestHome {
  Home() {
    // SHOP starts with two programs: order, with one stale field, and custlist.
    Project("SHOP", "<directory>shop</directory><runtime>run</runtime>",
            "<program name=\"order\" routeparams=\"id\"><field type=\"X\" size=\"1\">old</field></program>"
            "<program name=\"custlist\" routeparams=\"page\"><field type=\"X\" size=\"40\">username</field>"
            "</program>");
  }
  std::string ProjectText(const char* name = "SHOP.xml") const {
    // A missing file reads as "(none)", so ReadProject then parses that text.
    return TryReadFile(Path() / "xml" / name).value_or("(none)");
  }
  THttpProject ReadProject(const char* name = "SHOP.xml") const {
    THttpProject p;
    p.ReadXml(ProjectText(name));
    return p;
  }
  std::vector<std::string> log;
  // Members are built in declaration order, so log exists before dev's callback can push to it.
  TCobDev dev{Path(), [this](const std::string& line) { log.push_back(line); }};
};

TEST(CobDev, AnswersAndWhatTheyChange) {
  // "Order" is sent mixed-case; the file later holds it as "order".
  const std::string update = "ProID=SHOP&func=updprogram&prog=Order&code=" + UrlEncode(kSource, UrlEncoding::Form);
  struct Row {
    const char* name;
    std::string request;
    int code;
    bool changes;  // the project file changes
    const char* log;  // start of the logged line; empty: none
  };
  const std::vector<Row> rows = {
      {"func missing", "ProID=SHOP", 1001, false, ""},
      {"ProID missing", "func=updproject&description=x", 1001, false, ""},
      {"ProID blank", "ProID=&func=updproject", 1001, false, ""},
      {"func unknown", "ProID=SHOP&func=delete", 1001, false, "CobDev: unknown func delete"},
      {"a line break sent in a body stays in its log line", "ProID=SHOP&func=x\r\n[01/Jan/26] forged", 1001, false,
       "CobDev: unknown func x??[01/Jan/26] forged"},
      {"ProID leaving the xml folder", "ProID=../SHOP&func=updproject", 1001, false, "CobDev: ProID ../SHOP is no plain"},
      {"prog missing", "ProID=SHOP&func=updprogram&code=x", 1001, false, "CobDev: SHOP: prog  is no plain name"},
      {"prog with a path", "ProID=SHOP&func=updprogram&prog=a/b&code=x", 1001, false, "CobDev: SHOP: prog a/b"},
      {"a bad repeat count", "ProID=SHOP&func=updprogram&prog=order&code=" +
                                 UrlEncode("WORKING-STORAGE SECTION.\n*<TESSALY-DATA\n01 G.\n 05 A PIC X(B).", UrlEncoding::Form),
       1003, false, "CobDev: SHOP order: Bad Repeat Count at line 4, column 11: X(B); the project file is unchanged"},
      {"updprogram", update, 0, true, "CobDev: SHOP order: 2 fields of WS-ORDER published"},
      {"updprogram again", update, 0, false, "CobDev: SHOP order: 2 fields of WS-ORDER published"},
      {"prog as a file name", "ProID=shop&func=updprogram&prog=.cbl&code=x", 1001, false, "CobDev: shop: prog .cbl"},
      {"no marker", "ProID=shop&func=UPDPROGRAM&prog=Empty.cbl&code=01+A+PIC+X.", 0, true,
       "CobDev: shop empty: no *<TESSALY-DATA comment names a group"},
  };
  Home home;
  for (const auto& row : rows) {
    home.log.clear();
    const std::string before = home.ProjectText();
    EXPECT_EQ(home.dev.Handle(row.request), DevAnswer(row.code)) << row.name;
    EXPECT_EQ(home.ProjectText() != before, row.changes) << row.name;
    // An empty log column means no line may be logged.
    if (*row.log == '\0') {
      EXPECT_EQ(home.log, std::vector<std::string>{}) << row.name;
    } else {
      ASSERT_EQ(home.log.size(), 1u) << row.name;
      EXPECT_TRUE(home.log[0].starts_with(row.log)) << row.name << ": " << home.log[0];
    }
  }
  // After all rows: custlist, then order with its route "id" kept and the two published fields,
  // then "empty".
  const THttpProject shop = home.ReadProject();
  EXPECT_EQ(shop.Directory, "shop");
  EXPECT_EQ(shop.Runtime, "run");
  ASSERT_EQ(shop.Programs.size(), 3u);
  EXPECT_EQ(shop.Programs[0].Name, "custlist");
  EXPECT_EQ(shop.Programs[0].RouteParams, "page");
  EXPECT_EQ(shop.Programs[0].Parameters.size(), 1u);
  EXPECT_EQ(shop.Programs[1].Name, "order");
  EXPECT_EQ(shop.Programs[1].RouteParams, "id");
  ASSERT_EQ(shop.Programs[1].Parameters.size(), 2u);
  EXPECT_EQ(shop.Programs[1].Parameters[1].Name, "amount");
  EXPECT_EQ(shop.Programs[1].Parameters[1].Dec, "2");
  EXPECT_EQ(shop.Programs[2].Name, "empty");
  EXPECT_TRUE(shop.Programs[2].Parameters.empty());
  // Published last: lower-cased; copied since: as the file had it.
  EXPECT_NE(home.ProjectText().find("   <program name=\"empty\">\r\n   </program>\r\n"), std::string::npos);
  // Field lines are written with six leading spaces and CR LF.
  EXPECT_NE(home.ProjectText().find("      <field type=\"X\" size=\"30\">customer</field>\r\n"), std::string::npos);
}

TEST(CobDev, UpdprojectRecordsTheDescriptionButNeverTheRunTimeNorTheDirectory) {
  Home home;
  // The description is decoded ("%26" gives "&"); directory and runtime are sent but only logged,
  // directory first.
  EXPECT_EQ(home.dev.Handle("ProID=SHOP&func=updproject&description=My+shop+%26+more&directory=%2Ftmp%2Fmodules"
                            "&runtime=%2Fbin%2Fsh+-c+%22touch+%2Ftmp%2Fpwned%22"),
            DevAnswer(0));
  THttpProject shop = home.ReadProject();
  EXPECT_EQ(shop.Description, "My shop & more");
  // What runs, and from where, stays as the project file says.
  EXPECT_EQ(shop.Directory, "shop");
  EXPECT_EQ(shop.Runtime, "run");
  ASSERT_EQ(shop.Programs.size(), 2u);
  EXPECT_EQ(shop.Programs[0].RouteParams, "id");
  EXPECT_EQ(home.log, (std::vector<std::string>{
                          "CobDev: SHOP: directory not changed: a project's directory is set in its project file, "
                          "not through /cobdev",
                          "CobDev: SHOP: runtime not changed: a project's runtime is set in its project file, not "
                          "through /cobdev"}));

  // A value that is no escape at all is not even read.
  home.log.clear();
  // Only the runtime line is logged, since no directory was sent.
  EXPECT_EQ(home.dev.Handle("ProID=SHOP&func=updproject&description=x&runtime=%"), DevAnswer(0));
  EXPECT_EQ(home.ReadProject().Runtime, "run");
  EXPECT_EQ(home.log.size(), 1u);

  // A new project gets a file with its description and nothing to run; a description
  // not sent is recorded empty, as the tool asked.
  home.log.clear();
  // NEWP.xml does not exist yet; it is created without the directory and runtime that were sent.
  EXPECT_EQ(home.dev.Handle("ProID=NEWP&func=updproject&description=New&directory=d&runtime=r"), DevAnswer(0));
  EXPECT_EQ(home.ReadProject("NEWP.xml").Description, "New");
  EXPECT_EQ(home.ReadProject("NEWP.xml").Directory, "");
  EXPECT_EQ(home.ReadProject("NEWP.xml").Runtime, "");
  // Leaving out the description clears it, while the directory and the programs stay.
  EXPECT_EQ(home.dev.Handle("ProID=SHOP&func=updproject"), DevAnswer(0));
  EXPECT_EQ(home.ReadProject().Description, "");
  EXPECT_EQ(home.ReadProject().Directory, "shop");
  EXPECT_EQ(home.ReadProject().Programs.size(), 2u);

  // A "%" that starts no escape fails the request; nothing is written.
  const std::string before = home.ProjectText();
  // These throw rather than answer, and the file is not touched.
  EXPECT_THROW(home.dev.Handle("ProID=SHOP&func=updproject&description=100%"), std::invalid_argument);
  EXPECT_THROW(home.dev.Handle("ProID=SHOP&func=updprogram&prog=x&code=%zz"), std::invalid_argument);
  EXPECT_EQ(home.ProjectText(), before);

  // A project file that cannot be rewritten whole is left alone.
  WriteFileAtomic(home / "xml/SHOP.xml", "<tesSALY><program name=\"a\">", 0644, Durability::Volatile);
  home.log.clear();
  EXPECT_EQ(home.dev.Handle("ProID=SHOP&func=updproject&description=x"), DevAnswer(1004));
  EXPECT_EQ(home.ProjectText(), "<tesSALY><program name=\"a\">");
  ASSERT_EQ(home.log.size(), 1u);
  EXPECT_TRUE(home.log[0].starts_with("CobDev: SHOP: cannot rewrite the project file")) << home.log[0];
}

}  // namespace
}  // namespace tessaly::cobol
