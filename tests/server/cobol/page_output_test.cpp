/*
 * Exercises TPageOutput, which runs the lines a program prints: lines holding "<@ ... @>" are
 * commands, and the other lines are page text. Commands set variables, blocks, option lists, form
 * values, memos, session and cookie saves, header lines and mail jobs, and a TEMPLATE file from
 * the working folder receives all of them. The fixture creates a project folder with templates and
 * a mail job, plus a doc folder with an include. Run builds a fresh TPageOutput around the
 * fixture's cookie collector and returns the output split into lines, so the tests can compare
 * pages line by line.
 */
#include "server/cobol/page_output.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "common/files.hpp"
#include "support/temp_dir.hpp"

namespace tessaly::cobol {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A fixed time makes cookie expiry dates exact: the EXPIRES value 00010030 turns this moment into
// Wed, 06 Mar 2024 14:15:10 GMT, one day and thirty minutes later.
const Clock::time_point kNow = Clock::from_time_t(1709646310);  // Tue, 05 Mar 2024 13:45:10 GMT

class PageOutputTest : public ::testing::Test {
 protected:
  // list.htm has a row block, a paste point and an empty city select. plain.htm ends in a marker
  // line. part.htm holds a command that COPY must leave unrun. foot.htm sits under the doc folder
  // for "/inc/..." includes.
  PageOutputTest() {
    fs::create_directories(work_);
    fs::create_directories(doc_ / "inc");
    Write(work_ / "list.htm",
          "<html>\r\n<body class=\"main\">\r\n<h1><?title?></h1>\r\n<table>\r\n<!--? BLOCK row ?-->\r\n"
          "<tr><td><?code?></td><td><?name?></td></tr>\r\n<!--? ENDBLOCK ?-->\r\n<!--? PASTE rows ?-->\r\n"
          "</table>\r\n<select name=\"city\">\r\n</select>\r\n</html>\r\n");
    Write(work_ / "plain.htm", "<p><?a?></p>\r\n<!--? marker ?-->\r\n</html>\r\n");
    Write(work_ / "part.htm", "copied <@ VAR A = 'x' @>\r\n");
    Write(doc_ / "inc" / "foot.htm", "<footer><?a?></footer>\r\n");
    Write(work_ / "mail.job", "job\r\n");
  }

  static void Write(const fs::path& path, const std::string& text) { WriteFileAtomic(path, text); }

  // Every page gets the fixed clock, so dates in cookies do not depend on when the test runs.
  PageSettings Settings() {
    PageSettings s;
    s.work_dir = work_;
    s.doc_dir = doc_;
    s.clock = [] { return kNow; };
    return s;
  }

  // Each call uses a new TPageOutput but the same cookies_, so cookie text from one Run stays in
  // the collector for the next.
  Lines Run(const Lines& program, PageSettings settings) {
    TPageOutput page(std::move(settings), &cookies_);
    page.ProcessOutput(program);
    last_truncated_ = page.Truncated();
    return SplitLines(page.Output());
  }
  Lines Run(const Lines& program) { return Run(program, Settings()); }

  // dir_ is declared before work_ and doc_ because their initialisers call dir_.Path(), and
  // members are built in declaration order.
  test::TempDir dir_;
  fs::path work_ = dir_.Path() / "project";
  fs::path doc_ = dir_.Path() / "httpdoc";
  TCookieLines cookies_;
  bool last_truncated_ = false;
};

TEST_F(PageOutputTest, PlainLinesAndCommands) {
  struct Row { const char* name; Lines program; Lines page; };
  // Rows show that a line holding "<@" anywhere is dropped whole, text around the command
  // included, and that a command with no closing "@>" drops its line as well.
  const Row rows[] = {
      {"plain lines pass, /'/ becomes a quote",
       {"<a href=/'/x.htm/'/>x</a>", "", "second"},
       {R"(<a href="x.htm">x</a>)", "", "second"}},
      {"command lines never reach the page", {"a", "<@ NOSUCH COMMAND @>", "  <@ VAR X = 'y' @> tail", "b"}, {"a", "b"}},
      {"unterminated command is dropped", {"<@ TEMPLATE \"list.htm\"", "b"}, {"b"}},
      {"<@ in the middle of a line makes a command line", {"<p>Hello <@ COPY 'part.htm' @></p>", "b"}, {"b"}},
      {"COPY includes without running commands",
       {"a", "<@ COPY \"part.htm\" @>", "b"},
       {"a", std::string(kIncludeBegin), "copied <@ VAR A = 'x' @>", std::string(kIncludeEnd), "b"}},
      {"COPY of a missing file", {"<@ COPY \"none.htm\" @>"}, {}},
      {"COPY outside the project is refused", {"<@ COPY \"../../../../etc/passwd\" @>", "<@ COPY '/etc/passwd' @>"}, {}},
      {"unquoted path loses its dot", {"<@ COPY part.htm @>"}, {}},
      {"raw path", {"<@ COPY \\@part.htm\\@ @>"},
       {std::string(kIncludeBegin), "copied <@ VAR A = 'x' @>", std::string(kIncludeEnd)}},
      {"missing template without warnings", {"a", "<@ TEMPLATE \"nothing.htm\" @>"}, {"a"}},
  };
  // Each row runs in its own page, so a TEMPLATE or COPY in one row cannot leak into the next.
  for (const auto& r : rows) EXPECT_EQ(Run(r.program), r.page) << r.name;
}

// The page of a missing template is no page: the output says where the file was
// looked for, and the execution answers the error (cobol_engine_test).
TEST_F(PageOutputTest, AMissingTemplateSaysWhereItWasLookedFor) {
  struct Row { const char* name; Lines program; fs::path looked_for; };
  const Row rows[] = {
      {"a name in the working folder", {"<@ TEMPLATE \"nothing.htm\" @>"}, work_ / "nothing.htm"},
      {"a name below it, written with a dot", {"<@ TEMPLATE \"./sub/../none.htm\" @>"}, work_ / "none.htm"},
      {"an absolute name", {"<@ TEMPLATE \"/no/such/page.htm\" @>"}, "/no/such/page.htm"},
      {"a file outside the allowed folders", {"<@ TEMPLATE \"/etc/passwd\" @>"}, "/etc/passwd"},
      {"a later template that exists replaces it", {"<@ TEMPLATE \"nothing.htm\" @>", "<@ TEMPLATE \"plain.htm\" @>"}, {}},
      {"a template that exists", {"<@ TEMPLATE \"plain.htm\" @>"}, {}},
  };
  // MissingTemplate gives the path where a failed template was looked for, and an empty path once
  // some template was found, even when an earlier one was missing.
  for (const auto& r : rows) {
    TPageOutput page(Settings(), &cookies_);
    page.ProcessOutput(r.program);
    EXPECT_EQ(page.MissingTemplate(), r.looked_for) << r.name;
  }
}

// The expected page shows the order of work: the form script goes in above the body line and
// onload is added to it; variables fill the places; each BLOCK copy lands above its PASTE marker;
// markers go; COMBO options fill the select.
TEST_F(PageOutputTest, TemplateWithVarsBlocksCombosAndForm) {
  const Lines page = Run({
      "<@ TEMPLATE \"list.htm\" @>",
      "<@ VAR TITLE = \"Two words\" @>",
      "<@ VAR CODE = '1' @>",
      "<@ VAR NAME = 'Ann' @>",
      "<@ BLOCK ROW ROWS @>",
      "<@ VAR CODE = '2' @>",
      "<@ VAR NAME = 'Bob' @>",
      "<@ BLOCK row rows @>",
      "<@ COMBO CITY \"Madrid\" \"MAD\" Y @>",
      "<@ COMBO CITY \" Paris \" \"PAR\" N @>",
      "<@ DATAFORM NAME = \" Ann \" @>",
  });
  const Lines expected{
      "<html>",
      R"(<script language="JScript" src="/js/cob_utils.js" type="text/javascript"></script>)",
      R"(<SCRIPT LANGUAGE="JavaScript">)",
      "   function iniDatos()",
      "   {",
      R"(      cobForm("NAME", "Ann");)",
      "   }",
      "</script>",
      R"(<body class="main" onload="iniDatos();">)",
      "<h1>Two words</h1>",
      "<table>",
      "<tr><td>1</td><td>Ann</td></tr>",
      "<tr><td>2</td><td>Bob</td></tr>",
      "</table>",
      R"(<select name="city">)",
      R"(<option selected value="MAD">Madrid</option>)",
      R"(<option value="PAR">Paris</option>)",
      "</select>",
      "</html>",
  };
  EXPECT_EQ(page, expected);
}

TEST_F(PageOutputTest, SetVarValues) {
  // Each row sends a command without its "<@" and "@>" through RunCommand; the expected values
  // show that an unquoted value drops its first character, for example "abc" gives "bc".
  struct Row { const char* name; std::string command; bool trim_right; std::string value; };
  const Row rows[] = {
      {"quoted value loses its quotes", R"(VAR V = "two words")", false, "two words"},
      {"single quotes", "VAR V = 'x y'", false, "x y"},
      {"unquoted value loses its first character", "VAR V = abc", false, "bc"},
      {"unmatched last character stays", "VAR V = \"abc", false, "abc"},
      {"blanks inside the quotes are trimmed", "VAR V = \"  x  \"", false, "x"},
      {"right trim only keeps leading blanks", "VAR V = \"  x  \"", true, "  x"},
      {"without = the fourth token", "VAR V : skipped 'kept'", false, "kept"},
      {"empty after =", "VAR V =", false, ""},
  };
  for (const auto& r : rows) {
    PageSettings s = Settings();
    s.trim_right_vars = r.trim_right;
    TPageOutput page(s);
    page.RunCommand(r.command);
    // Looking up "v" finds the variable set as "V" because variable names match regardless of
    // case.
    ASSERT_NE(page.Vars().Find("v"), nullptr) << r.name;
    EXPECT_EQ(*page.Vars().Find("v"), r.value) << r.name;
  }
}

// Memo lines are padded to 1024 characters and joined, and the last line is left unpadded: each
// 10-letter line takes 1014 blanks. The empty line adds nothing, and lines inside the memo never
// reach the page.
TEST_F(PageOutputTest, MemoCollectsPaddedLines) {
  TPageOutput page(Settings());
  page.ProcessOutput(Lines{"<@ MEMO text @>", "0123456789", "", "abcdefghij", "klmnopqrst", "<@ ENDMEMO @>",
                           "after", "<@ MEMO empty @>", "<@ ENDMEMO @>"});
  const std::string expected = "0123456789" + std::string(1014, ' ') + "abcdefghij" + std::string(1014, ' ') +
                               "klmnopqrst";
  EXPECT_EQ(*page.Vars().Find("TEXT"), expected);
  EXPECT_EQ(*page.Vars().Find("EMPTY"), "");
  EXPECT_EQ(page.Output(), "after\r\n");

  // A memo that never reaches ENDMEMO sets no variable and swallows every line after its start.
  TPageOutput open_memo(Settings());
  open_memo.ProcessOutput(Lines{"a", "<@ MEMO m @>", "never closed"});
  EXPECT_EQ(open_memo.Output(), "a\r\n");
  EXPECT_EQ(open_memo.Vars().Find("M"), nullptr);
}

// The second COPY climbs from the doc folder into the project folder and brings nothing.
// "&lt;?a?&gt;" is unescaped and then filled. The unused marker goes, but a marker on the last
// line stays.
TEST_F(PageOutputTest, TemplateMarkersAndIncludes) {
  Write(work_ / "t.htm",
        "<!--? COPY \"/inc/foot.htm\" ?-->\r\n<!--? COPY \"/../project/plain.htm\" ?-->\r\n<body>\r\n"
        "<!--? PASTE nothing ?-->\r\n<p>&lt;?a?&gt;</p>\r\n<!--? last line stays ?-->\r\n");
  EXPECT_EQ(Run({"<@ TEMPLATE \"t.htm\" @>", "<@ VAR A = \"x\" @>", "<@ BLOCK none nothing @>"}),
            (Lines{std::string(kIncludeBegin), "<footer>x</footer>", std::string(kIncludeEnd), "<body>", "<p>x</p>",
                   "<!--? last line stays ?-->"}));
}

TEST_F(PageOutputTest, LaterTemplateReplacesAndPlainLinesComeFirst) {
  // Text printed before the second template comes out first; the second template replaces list.htm
  // completely.
  EXPECT_EQ(Run({"<@ TEMPLATE \"list.htm\" @>", "before", "<@ TEMPLATE \"plain.htm\" @>", "<@ VAR A = 'v' @>"}),
            (Lines{"before", "<p>v</p>", "</html>"}));
}

// With an empty content type the header still shows text/html. STATUS replaces the first line,
// header names are upper-cased, and only the mail job found in the working folder is kept.
TEST_F(PageOutputTest, SessionCookieHeaderStatusMail) {
  TPageOutput page(Settings(), &cookies_);
  page.SetStdHeader("");
  page.ProcessOutput(Lines{
      "<@ SESSION SAVE user = \"Ann Lee\" @>",
      "<@ SESSION user = x @>",  // without SAVE: nothing
      "<@ COOKIE SAVE lang = \"es\" EXPIRES = 00010030 @>",
      "<@ COOKIE SAVE bad = \"x\" EXPIRES = 0001003 @>",  // not 8 characters
      // A value is data: encoded, it adds no attribute.
      "<@ COOKIE SAVE note = \"a;b, c; Domain=evil.example\" EXPIRES = 00010030 @>",
      "<@ COOKIE SAVE \"x; Path=/\" = \"1\" EXPIRES = 00010030 @>",  // no name of a cookie
      "<@ HEADER X-Frame = \"DENY\" @>",
      "<@ STATUS 404 \"Not Found\" @>",
      "<@ SENDMAIL \"mail.job\" @>",
      "<@ SENDMAIL \"missing.job\" @>",
      "<@ SENDMAIL \"/etc/passwd\" @>",
  });
  EXPECT_EQ(page.SessionSaves(), (std::vector<std::pair<std::string, std::string>>{{"USER", "Ann Lee"}}));
  // Cookie names are upper-cased and values percent-encoded, so the text after "Domain=" stays
  // inside the value. The cookie with a 7-character expiry and the one with a bad name produce no
  // line.
  EXPECT_EQ(cookies_.Text(), "Set-Cookie: LANG=es; expires=Wed, 06 Mar 2024 14:15:10 GMT; path=/\r\n"
                             "Set-Cookie: NOTE=a%3Bb%2C%20c%3B%20Domain=evil.example; expires=Wed, 06 Mar 2024 "
                             "14:15:10 GMT; path=/");
  EXPECT_EQ(page.Header(), "HTTP/1.1 404 Not Found\r\nContent-type: text/html\r\nExpires: " + PastExpiresDate() +
                               "\r\nCache-Control: no-store, no-cache, must-revalidate, no-cache, private\r\n"
                               "X-FRAME: DENY\r\n");
  ASSERT_EQ(page.MailJobs().size(), 1u);
  EXPECT_EQ(page.MailJobs()[0].name, "mail.job");
  // The job's path is stored in canonical form, so it compares equal to fs::canonical of the file.
  EXPECT_EQ(page.MailJobs()[0].path, fs::canonical(work_ / "mail.job"));
}

TEST_F(PageOutputTest, HeaderCommands) {
  struct Row { const char* name; Lines commands; std::string header; };
  const std::string std_tail = "Expires: " + PastExpiresDate() +
                               "\r\nCache-Control: no-store, no-cache, must-revalidate, no-cache, private\r\n";
  // A LOCATION header replaces the whole header, the standard lines included; later HEADER lines
  // append, and STATUS still puts its line first.
  const Row rows[] = {
      {"content type replaces its line",
       {"<@ HEADER CONTENT-TYPE = \"text/plain\" @>"},
       "HTTP/1.1 200 OK\r\nCONTENT-TYPE: text/plain\r\n" + std_tail},
      {"location replaces the header, later lines add",
       {"<@ HEADER LOCATION = \"/next?a=1\" @>", "<@ HEADER \"X-A\" = \"1\" @>"},
       "LOCATION: /next?a=1\r\nX-A: 1\r\n"},
      {"status replaces the first line", {"<@ HEADER LOCATION = \"/x\" @>", "<@ STATUS 500 \"Err\" @>"},
       "HTTP/1.1 500 Err\r\n"},
  };
  for (const auto& r : rows) {
    TPageOutput page(Settings());
    page.SetStdHeader("text/html");
    page.ProcessOutput(r.commands);
    EXPECT_EQ(page.Header(), r.header) << r.name;
  }
}

TEST_F(PageOutputTest, ComboValueTrimming) {
  PageSettings s = Settings();
  s.trim_right_vars = true;
  TPageOutput page(s);
  // With right trimming, the text " text " loses all its blanks but the value " v " keeps its
  // leading one. The unquoted t and w come out upper-case, and the flags "s" and "1" select an
  // option while "x" does not.
  page.ProcessOutput(Lines{"<@ COMBO L \" text \" \" v \" s @>", "<@ COMBO l t w 1 @>", "<@ COMBO l t w x @>"});
  EXPECT_EQ(*page.Combos().Find("L"), (Lines{R"(<option selected value=" v">text</option>)",
                                              R"(<option selected value="W">T</option>)",
                                              R"(<option value="W">T</option>)"}));
}

TEST_F(PageOutputTest, TwentyOneTokensAreCut) {
  TPageOutput page(Settings(), &cookies_);
  // The 8th token of a COOKIE command is its expiry; 21+ tokens must not matter.
  std::string command = "<@ COMBO L t v Y";
  // Thirty extra tokens push the command far past twenty-one tokens.
  for (int i = 0; i < 30; ++i) command += " extra" + std::to_string(i);
  page.ProcessOutput(Lines{command + " @>"});
  EXPECT_EQ(page.Combos().Find("L")->size(), 1u);
}

TEST_F(PageOutputTest, PastedRowsFollowTheVariables) {
  Lines program{"<@ TEMPLATE \"list.htm\" @>"};
  for (int i = 0; i < 2000; ++i) {
    program.push_back("<@ VAR CODE = '" + std::to_string(i) + "' @>");
    program.push_back("<@ BLOCK row rows @>");
  }
  const Lines page = Run(program);
  ASSERT_EQ(page.size(), 2008u);
  // Each row takes CODE as it stood at its BLOCK command; NAME was never set, so its cell is
  // empty.
  EXPECT_EQ(page[4], "<tr><td>0</td><td></td></tr>");
  EXPECT_EQ(page[2003], "<tr><td>1999</td><td></td></tr>");
  EXPECT_EQ(page[2004], "</table>");
}

TEST_F(PageOutputTest, MarkerBroughtByAVariableBecomesThePastePoint) {
  Write(work_ / "t.htm", "<body>\r\n<!--? BLOCK b ?-->\r\n<?v?>\r\n<!--? ENDBLOCK ?-->\r\n<!--? PASTE p ?-->\r\nend\r\n");
  // The first paste puts a copy of the marker above the template's own marker, so the second row
  // lands above that copy; both marker lines are then removed.
  EXPECT_EQ(Run({"<@ TEMPLATE \"t.htm\" @>", "<@ VAR V = '<!--? PASTE p ?-->' @>", "<@ BLOCK b p @>",
                 "<@ VAR V = 'row' @>", "<@ BLOCK b p @>"}),
            (Lines{"<body>", "row", "end"}));  // the row went before the marker the variable made
}

TEST_F(PageOutputTest, BadOutputIsBounded) {
  PageSettings s = Settings();
  // Output is capped at 1000 bytes, and the ten memo lines, padded to 1024 each, exceed the 3000
  // bytes allowed for values.
  s.limits.max_output_bytes = 1000;
  s.limits.max_values_bytes = 3000;
  Lines program;
  program.push_back(std::string(250, 'x'));
  for (int i = 0; i < 100; ++i) program.push_back("line " + std::to_string(i));
  program.push_back("<@ MEMO m @>");
  for (int i = 0; i < 10; ++i) program.push_back("memo");
  TPageOutput page(s);
  page.ProcessOutput(program);
  EXPECT_TRUE(page.Truncated());
  EXPECT_LE(page.Output().size(), 1000u);
  // Truncation keeps the start of the page: the first lines fit in the budget and come out whole.
  EXPECT_TRUE(page.Output().starts_with(std::string(250, 'x') + "\r\nline 0\r\n"));
}

TEST_F(PageOutputTest, LargeBinaryOutputFileStreams) {
  // 50 MB of output with binary bytes, unterminated commands and a never-closed memo.
  const fs::path report = dir_.Path() / "big.lis";
  {
    std::string chunk;
    // The chunk carries all 256 byte values, NUL included, then two commands with no closing "@>"
    // and a 4000-byte line ended by a bare LF.
    for (int i = 0; i < 256; ++i) chunk += static_cast<char>(i);
    chunk += "\r\n<@ VAR X = 'y'\r\n<@ COMBO\r\n" + std::string(4000, 'z') + "\n";
    std::string data;
    // Reserving 52 MiB ahead keeps the loop from reallocating while the string grows past 50 MiB.
    data.reserve(52u << 20);
    while (data.size() < (50u << 20)) data += chunk;
    data += "<@ MEMO m @>\r\nopen memo\r\n";
    WriteFileAtomic(report, data);
  }
  PageSettings s = Settings();
  s.limits.max_output_bytes = 8u << 20;
  TPageOutput page(s);
  page.ProcessOutput(report);
  EXPECT_TRUE(page.Truncated());
  EXPECT_LE(page.Output().size(), 8u << 20);
  // No variable exists because every VAR line is unterminated and the final memo never closes.
  EXPECT_TRUE(page.Vars().empty());
  // Unlike a missing template, a missing output file throws.
  EXPECT_THROW(page.ProcessOutput(dir_.Path() / "missing.lis"), std::system_error);
}

}  // namespace
}  // namespace tessaly::cobol
