// The report language run on literal report text; the PDF is read back with
// pdftotext -bbox, pdfinfo and qpdf.
#include "report/view_parser.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>

#include "common/files.hpp"
#include "common/lt_escape.hpp"
#include "report/pdf_tools.hpp"
#include "support/numeric_locale.hpp"
#include "support/temp_dir.hpp"

namespace tessaly::report {
namespace {

using test::BoxWord;
using test::Q;
using test::RunTool;

struct Rendered {
  std::unique_ptr<TViewParser> parser;
  std::vector<BoxWord> words;
  int pages = 0;
  std::string info;
  std::filesystem::path pdf;

  /** The first word with this text (on a page, when given). */
  const BoxWord* Word(const std::string& text, int page = 0) const {
    for (const BoxWord& w : words)
      if (w.text == text && (page == 0 || w.page == page)) return &w;
    return nullptr;
  }
  int Count(const std::string& text, int page = 0) const {
    int n = 0;
    for (const BoxWord& w : words) n += w.text == text && (page == 0 || w.page == page);
    return n;
  }
};

void Write(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

std::string Unescape(std::string s) {
  for (auto [from, to] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}}) {
    for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += 1) s.replace(at, std::strlen(from), to);
  }
  return s;
}

Rendered Render(const test::TempDir& dir, const std::string& report, int from = 0, int to = 0) {
  Rendered r;
  const auto lis = dir / "report.lis";
  Write(lis, report);
  r.pdf = dir / "out.pdf";
  r.parser = std::make_unique<TViewParser>(0, false);
  r.parser->ReportFile = lis;
  r.parser->ProgramDir = dir.Path();
  r.parser->LogFile = dir / "tessview.log";
  r.parser->Allowed.Add(dir.Path());  // the test's folder stands for the project's
  r.parser->Page().SetFileName(r.pdf.string());
  r.parser->Page().SetOutputRange(from, to);
  r.parser->Page().Start();
  r.parser->Process();
  r.parser->Finish();
  r.words = test::BboxWords(r.pdf);
  for (BoxWord& w : r.words) w.text = Unescape(w.text);
  r.info = RunTool("pdfinfo " + Q(r.pdf)).out;
  const auto at = r.info.find("Pages:");
  if (at != std::string::npos) r.pages = std::stoi(r.info.substr(at + 6));
  EXPECT_EQ(RunTool("qpdf --check " + Q(r.pdf)).status, 0);
  return r;
}

constexpr double kPt = 72.0;  // points per inch

TEST(ViewParser, LiteralTextCommentsAndUnknownTags) {
  test::TempDir dir;
  const Rendered r = Render(dir,
                            "<PAGE>\r\n<DETAIL>\r\n<HELLO>world\r\nbold at the end<B>\r\n#<NEWPAGE>\r\n"
                            "<PRINT \"a>b\" LEFT=1 TOP=8>\r\n<VAR A=1> more\r\n<VAR CLIENT='Smith & Sons'>\r\n"
                            "<VAR TOTAL=1500.00>\r\nClient %client% owes %TOTAL%\r\n");
  EXPECT_EQ(r.pages, 1);  // the comment line started no page
  EXPECT_NE(r.Word("<HELLO>world"), nullptr);
  EXPECT_NE(r.Word("a>b"), nullptr);
  EXPECT_EQ(r.parser->Variables().Get("A"), "1> more");
  EXPECT_NE(r.Word("more"), nullptr);  // the rest of the VAR line is still text
  EXPECT_EQ(r.parser->Variables().Get("CLIENT"), "Smith & Sons");
  EXPECT_NE(r.Word("Sons"), nullptr);
  EXPECT_NE(r.Word("1500.00"), nullptr);
  EXPECT_EQ(r.Word("<B>"), nullptr);
}

// A tag or attribute the language does not know goes to the log with the line it is
// on, whether or not /LOG asked for the log: the unknown tag still prints as text and
// the unknown attribute is still ignored. Comments, escaped "<" and "<" before a number
// are text, not tags; a band's line warns once however often the band runs.
TEST(ViewParser, UnknownTagsAndAttributesAreLoggedWithTheirLine) {
  test::TempDir dir;
  Write(dir / "TESSVIEW.DEF", "<VAR COMPANY=Acme>\r\n<FONT SIZ=9>\r\n");
  const Rendered r = Render(dir,
                            "<PAGE SIZE=A4 ORIENTATON=LANDSCAPE>\r\n"        // 1, prescanned as well
                            "<DETAIL>\r\n"                                  // 2
                            "<HELLO>world\r\n"                              // 3
                            "<FONT SIZE=10 COLOUR=red BOLD>text\r\n"        // 4
                            "# <NOSUCH> in a comment\r\n"                   // 5
                            "<<NOSUCH> escaped\r\n"                         // 6
                            "<PRINT \"x\" TOP=1 LEFT=1 ALIGNMENT=RIGHT>\r\n"  // 7
                            "<BAND TOTALS>\r\n<IMG SRC=x.png BORDERS=1>\r\n</BAND>\r\n"  // 8-10
                            "<PRINT TOTALS>\r\n<PRINT TOTALS>\r\n"          // 11-12
                            "<B>fine</B> <SET UNITS=CMS> <3 is not a tag>\r\n"  // 13
                            "<set colum top=1>\r\n"                         // 14
                            "</REPORT>\r\n"                                 // 15
                            "<BR 2><CENTER ALIGN=RIGHT>x</CENTER>\r\n");      // 16
  std::vector<std::string> warnings;
  for (const std::string& line : SplitLines(ReadFile(dir / "tessview.log"))) {
    const std::size_t at = line.find("Warning: ");
    if (at != std::string::npos) warnings.push_back(line.substr(at));
  }
  const std::vector<std::string> expected = {
      "Warning: TESSVIEW.DEF line 2: unknown attribute SIZ in <FONT SIZ=9>, ignored",
      "Warning: line 1: unknown attribute ORIENTATON in <PAGE SIZE=A4 ORIENTATON=LANDSCAPE>, ignored",
      "Warning: line 3: unknown command <HELLO>, printed as text",
      "Warning: line 4: unknown attribute COLOUR in <FONT SIZE=10 COLOUR=red BOLD>, ignored",
      "Warning: line 4: unknown attribute BOLD in <FONT SIZE=10 COLOUR=red BOLD>, ignored",
      "Warning: line 7: unknown attribute ALIGNMENT in <PRINT \"x\" TOP=1 LEFT=1 ALIGNMENT=RIGHT>, ignored",
      // Unquoted, x.png is the value X and the word PNG: values with a "." need quotes.
      "Warning: line 11 (a line it runs: band, event, group or include): unknown attribute PNG in "
      "<IMG SRC=x.png BORDERS=1>, ignored",
      "Warning: line 11 (a line it runs: band, event, group or include): unknown attribute BORDERS in "
      "<IMG SRC=x.png BORDERS=1>, ignored",
      "Warning: line 14: unknown attribute COLUM in <set colum top=1>, ignored",
      "Warning: line 15: unknown command </REPORT>, printed as text",
      "Warning: line 16: unknown attribute 2 in <BR 2>, ignored",
      "Warning: line 16: unknown attribute ALIGN in <CENTER ALIGN=RIGHT>, ignored",
  };
  EXPECT_EQ(warnings, expected);
  EXPECT_NE(r.Word("<HELLO>world"), nullptr);
  EXPECT_NE(r.Word("</REPORT>"), nullptr);
  EXPECT_NE(r.Word("<NOSUCH>"), nullptr);
  EXPECT_NE(r.Word("<3"), nullptr);
}

TEST(ViewParser, PositionsOfPrintAndMargins) {
  test::TempDir dir;
  const Rendered r =
      Render(dir,
             "<PAGE>\r\n<DETAIL>\r\n<PRINT \"Absolute\" TOP=+1>\r\nline1\r\nline2\r\n<PRINT \"Relative\" TOP=\"+1\">\r\n"
             "<PRINT \"Edge\">\r\n<SET THOUSAND-SEPARATOR=\",\" DECIMAL-POINT=\".\">\r\n"
             "<PRINT \"1234.5\" PIC=\"ZZZ,ZZ9.99\" LEFT=5 WIDTH=1 ALIGN=RIGHT TOP=3>\r\n"
             "<PRINT \"0.5\" PIC=\"ZZZ,ZZ9.99\" LEFT=5 TOP=4>\r\n"
             "<PRINT \"ABCDEFGHIJKLMNOPQRSTUVWXYZ\" LEFT=1 TOP=5 WIDTH=0.5>\r\n");
  const BoxWord* absolute = r.Word("Absolute");
  ASSERT_NE(absolute, nullptr);
  EXPECT_NEAR(absolute->y_min, 1 * kPt, 3);  // the "+" outside quotes is skipped
  const BoxWord* line2 = r.Word("line2");
  const BoxWord* relative = r.Word("Relative");
  ASSERT_NE(line2, nullptr);
  ASSERT_NE(relative, nullptr);
  // One inch below the line that follows line2 (PRINT does not move the line).
  EXPECT_NEAR(relative->y_min - line2->y_min, 1 * kPt + (line2->y_min - r.Word("line1")->y_min), 3);
  EXPECT_LT(r.Word("Edge")->y_min, 3);
  const BoxWord* amount = r.Word("1,234.50");
  ASSERT_NE(amount, nullptr);
  EXPECT_NEAR(amount->x_max, (0.5 + 6) * kPt, 2);  // ends 6 inches from the text margin
  EXPECT_NE(r.Word("0.50"), nullptr);
  const BoxWord* cut = r.Word("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  EXPECT_EQ(cut, nullptr);  // shortened to fit half an inch
  for (const BoxWord& w : r.words)
    if (w.y_min > 5 * kPt - 3 && w.y_min < 5 * kPt + 3) EXPECT_LE(w.x_max - w.x_min, 0.5 * kPt + 1);
}

TEST(ViewParser, UnitsMarginsPaperAndOrientation) {
  test::TempDir dir;
  Rendered cms = Render(dir, "<SET UNITS=CMS>\r\n<MARGIN LEFT=2.54 TOP=2.54>\r\n<DETAIL>\r\nInch\r\n");
  ASSERT_NE(cms.Word("Inch"), nullptr);
  EXPECT_NEAR(cms.Word("Inch")->x_min, 72, 2);
  EXPECT_NEAR(cms.Word("Inch")->y_min, 72, 3);
  EXPECT_NE(cms.info.find("612 x 792"), std::string::npos) << cms.info;

  test::TempDir dir2;
  Rendered a4 = Render(dir2, "<PAGE SIZE=A4 ORIENTATION=LANDSCAPE>\r\n<DETAIL>\r\nwide\r\n");
  EXPECT_NE(a4.info.find("842.4 x 597.6"), std::string::npos) << a4.info;

  test::TempDir dir3;
  Rendered custom = Render(dir3, "<PAGE SIZE=CUSTOM>\r\n<DETAIL>\r\nsmall\r\n");
  EXPECT_NE(custom.info.find("216 x 432"), std::string::npos) << custom.info;
}

TEST(ViewParser, PlainPrintFileGetsTheDefaultPage) {
  test::TempDir dir;
  std::string report = "<DETAIL>\r\n";
  for (int i = 1; i <= 100; ++i) report += "line " + std::to_string(i) + "\r\n";
  const Rendered r = Render(dir, report);
  // Letter with half-inch margins holds about 60 lines of Arial 10: two pages, not 100.
  EXPECT_EQ(r.pages, 2);
  const BoxWord* first = r.Word("1");
  ASSERT_NE(first, nullptr);
  EXPECT_NEAR(first->y_min, 0.5 * kPt, 3);
}

TEST(ViewParser, HeaderFooterAndPageNumbers) {
  test::TempDir dir;
  const Rendered r = Render(dir,
                            "<PAGE>\r\n<SET PAGE START=10>\r\n<HEADER BGCOLOR=silver>\r\n<CENTER>Title</CENTER>\r\n"
                            "<PRINT \"$PAGE\" TOP=\"+0\" LEFT=7>\r\n</HEADER>\r\n<FOOTER>\r\n<RIGHT>$PAGE(Sheet)</RIGHT>\r\n"
                            "</FOOTER>\r\n<DETAIL>\r\none\r\n<NEWPAGE>\r\ntwo\r\n<NEWPAGE>\r\nthree\r\n");
  EXPECT_EQ(r.pages, 3);
  for (int page = 1; page <= 3; ++page) {
    SCOPED_TRACE(page);
    const BoxWord* title = r.Word("Title", page);
    ASSERT_NE(title, nullptr);
    EXPECT_NEAR((title->x_min + title->x_max) / 2, 4.25 * kPt, 3);  // centred in the box
    EXPECT_NE(r.Word(std::to_string(page + 9), page), nullptr);       // $PAGE with START=10
    const BoxWord* sheet = r.Word("Sheet", page);
    ASSERT_NE(sheet, nullptr);
    EXPECT_GT(sheet->y_min, 10 * kPt);  // at the bottom, where the footer line is
    EXPECT_NE(r.Word(std::to_string(page), page), nullptr);
  }
  // The body starts below the header box.
  EXPECT_GT(r.Word("one")->y_min, r.Word("Title")->y_max);
}

// $PAGE is the number of the page it is printed on, in the body's text as in a PRINT of
// the footer (drawn when the page ends), counted from SET PAGE START.
TEST(ViewParser, PageIsTheNumberOfThePageItIsPrintedOn) {
  test::TempDir dir;
  const Rendered r = Render(dir,
                            "<PAGE>\r\n<SET PAGE START=7>\r\n<FOOTER>\r\n<PRINT \"sheet-$PAGE\" TOP=\"+0\" LEFT=2>\r\n"
                            "</FOOTER>\r\n<DETAIL>\r\nbody-$PAGE\r\n<NEWPAGE>\r\nbody-$PAGE\r\n");
  EXPECT_NE(r.Word("body-7", 1), nullptr);
  EXPECT_NE(r.Word("sheet-7", 1), nullptr);
  EXPECT_NE(r.Word("body-8", 2), nullptr);
  EXPECT_NE(r.Word("sheet-8", 2), nullptr);
}

TEST(ViewParser, AutolineOffKeepsTheLineAndBrAdvances) {
  test::TempDir dir;
  const Rendered r = Render(dir, "<PAGE>\r\n<DETAIL>\r\n<SET AUTOLINE=N>\r\nfirst \r\nsecond\r\n<BR>\r\nthird\r\n");
  const BoxWord *first = r.Word("first"), *second = r.Word("second"), *third = r.Word("third");
  ASSERT_TRUE(first && second && third);
  EXPECT_NEAR(first->y_min, second->y_min, 0.5);
  EXPECT_GT(second->x_min, first->x_max);  // written after it on the same line
  EXPECT_GT(third->y_min, first->y_min + 5);
}

// SET W and A place the text after them on their line only, also among the first lines
// the prescan reads ahead for the page settings.
TEST(ViewParser, WidthAndAlignmentOfSetPlaceOnlyTheirLine) {
  test::TempDir dir;
  const Rendered r = Render(dir, "<PAGE>\r\n<DETAIL>\r\nfirst\r\n<SET W=3 A=R>second\r\nthird\r\n");
  const BoxWord *first = r.Word("first"), *second = r.Word("second"), *third = r.Word("third");
  ASSERT_TRUE(first && second && third);
  EXPECT_NEAR(first->x_min, 0.5 * kPt, 1);
  EXPECT_NEAR(second->x_max, 3.5 * kPt, 2);
  EXPECT_NEAR(third->x_min, 0.5 * kPt, 1);
}

TEST(ViewParser, ColumnsRowsTotalsAndTitles) {
  test::TempDir dir;
  std::string report =
      "<PAGE>\r\n<DEFCOL 1 LEFT=0 WIDTH=1 TITLE=\"C1\">\r\n<DEFCOL 2 LEFT=\"+0.2\" WIDTH=1 TITLE=\"C2\">\r\n"
      "<DEFCOL 3 LEFT=3 WIDTH=1 ALIGN=RIGHT TOTAL=SUM TITLE=\"C3\" BORDER=1 BGCOLOR=silver>\r\n"
      "<DEFCOL 4 LEFT=5 WIDTH=1 TITLE=\"C4\">\r\n<DETAIL>\r\n"
      "<COL 1>a1<COL 2>b1<COL 3>1,000.50<COL 4>d1\r\n"
      "<COL 1>a2<COL 2>b2<COL 3>-0.50<COL 4>d2\r\n"
      "<COL 1>a3<COL 2>b3<COL 3>2<COL 4>d3\r\n<COL 61>kept as text\r\n";
  const Rendered r = Render(dir, report);
  const BoxWord *a1 = r.Word("a1"), *b1 = r.Word("b1"), *a2 = r.Word("a2"), *c1 = r.Word("C1");
  ASSERT_TRUE(a1 && b1 && a2 && c1);
  EXPECT_NEAR(a1->y_min, b1->y_min, 0.5);
  EXPECT_GT(a2->y_min, a1->y_min + 5);  // AUTOSKIP advances after the last column
  EXPECT_LT(c1->y_max, a1->y_min + 1);  // titles above the rows
  EXPECT_NEAR(a1->x_min, (0.5 + 0.02) * kPt, 1.5);
  EXPECT_NEAR(b1->x_min, (0.5 + 1 + 0.2 + 0.02) * kPt, 1.5);  // "+0.2" after column 1
  EXPECT_NEAR(r.Word("1,000.50")->x_max, (0.5 + 4) * kPt, 1.5);
  EXPECT_NE(r.Word("kept"), nullptr);  // the cell of a column out of range is text
  EXPECT_EQ(r.Word("<COL"), nullptr);

  // Without AUTOSKIP the next row stays on the line of the one before (a SET among the
  // first lines acts from the very start).
  test::TempDir dir2;
  const Rendered off = Render(dir2,
                              "<PAGE>\r\n<SET COLUMN AUTOSKIP=N>\r\n<DEFCOL 1 LEFT=0 WIDTH=1>\r\n"
                              "<DEFCOL 2 LEFT=2 WIDTH=1>\r\n<DETAIL>\r\n<COL 1>a3<COL 2>b3\r\n<COL 1>a4<COL 2>b4\r\n");
  ASSERT_TRUE(off.Word("a3") && off.Word("a4"));
  EXPECT_NEAR(off.Word("a3")->y_min, off.Word("a4")->y_min, 0.5);
  EXPECT_DOUBLE_EQ(CellNumber(r.parser->Variables().Get("SUM"), '.', ","), 1002);
  EXPECT_NE(r.Word("-0.50"), nullptr);
}

TEST(ViewParser, StripesAlternateRowBackgrounds) {
  test::TempDir dir;
  std::string report =
      "<PAGE>\r\n<DEFCOL 1 LEFT=0 WIDTH=2>\r\n<DEFCOL 2 LEFT=3 WIDTH=2>\r\n<SET COLUMN BGCOLOR=\"#808080\">\r\n"
      "<SET COLUMN BGCOLOR=white>\r\n<DETAIL>\r\n";
  for (int i = 0; i < 6; ++i) report += "<COL 1>row" + std::to_string(i) + "<COL 2>x\r\n";
  const Rendered r = Render(dir, report);
  const test::GrayPage g = test::RenderGray(r.pdf, 1, 72, dir.Path());
  ASSERT_GT(g.width, 0);
  for (int i = 0; i < 6; ++i) {
    const BoxWord* w = r.Word("row" + std::to_string(i));
    ASSERT_NE(w, nullptr);
    // A blank spot of the row, between the columns.
    const int shade = g.at(static_cast<int>(2.8 * 72), static_cast<int>((w->y_min + w->y_max) / 2));
    if (i % 2 == 0)
      EXPECT_LT(shade, 160) << i;
    else
      EXPECT_GT(shade, 240) << i;
  }
}

TEST(ViewParser, EventsRunAfterNewPagesAsTheirSettingsSay) {
  test::TempDir dir;
  const Rendered r = Render(dir,
                            "<PAGE>\r\n<EVENT AFTERNEWPAGE FIRSTPAGE=N>\r\nEVT\r\n</EVENT>\r\n"
                            "<EVENT AFTERNEWPAGE PAGES=\"3-\">\r\nLATE\r\n</EVENT>\r\n<DETAIL>\r\n"
                            "p1\r\n<NEWPAGE>\r\np2\r\n<NEWPAGE>\r\np3\r\n<NEWPAGE>\r\np4\r\n");
  EXPECT_EQ(r.pages, 4);
  EXPECT_EQ(r.Count("EVT", 1), 1);  // when the body begins
  EXPECT_EQ(r.Count("EVT", 2), 0);  // the page counter is 1
  EXPECT_EQ(r.Count("EVT", 3), 1);
  EXPECT_EQ(r.Count("EVT", 4), 1);
  EXPECT_EQ(r.Count("LATE", 3), 0);  // the counter is 2 when page 3 begins
  EXPECT_EQ(r.Count("LATE", 4), 1);

  test::TempDir dir2;
  const Rendered cleared = Render(dir2,
                                  "<PAGE>\r\n<EVENT AFTERNEWPAGE>\r\nE1\r\n</EVENT>\r\n<EVENT AFTERNEWPAGE>\r\nE2\r\n"
                                  "</EVENT>\r\n<EVENT AFTERNEWPAGE>\r\nE3\r\n</EVENT>\r\n<CLEAR EVENT=ALL>\r\n<DETAIL>\r\n"
                                  "p1\r\n<NEWPAGE>\r\np2\r\n");
  EXPECT_EQ(cleared.Count("E1") + cleared.Count("E2") + cleared.Count("E3"), 0);
}

TEST(ViewParser, GroupsBandsAndFreeSpace) {
  test::TempDir dir;
  const Rendered r = Render(dir,
                            "<PAGE>\r\n<BAND TOTALS AUTOLINE=N>\r\nBandLine\r\n</BAND>\r\n<DETAIL>\r\n"
                            "<GROUP HEIGHT=100>\r\ng1\r\ng2\r\n</GROUP> rest is ignored\r\nafter\r\n"
                            "<PRINT TOTALS>\r\nnext\r\n<CHECK FREESPACE LINES=1000>\r\nchecked\r\n");
  ASSERT_NE(r.Word("g1"), nullptr);
  EXPECT_EQ(r.Word("g1")->page, 1);
  EXPECT_EQ(r.Word("g2")->page, 1);
  EXPECT_EQ(r.Word("after")->page, 2);  // a group that did not fit is followed by a new page
  EXPECT_EQ(r.Word("ignored"), nullptr);
  ASSERT_NE(r.Word("BandLine"), nullptr);
  EXPECT_GT(r.Word("next")->y_min, r.Word("BandLine")->y_min + 5);  // the band's own line advance
  EXPECT_EQ(r.Word("checked")->page, 3);
}

TEST(ViewParser, IncludeSectionsAndTheDefaultsFile) {
  test::TempDir dir;
  Write(dir / "parts.lis", "<REPORT ONE>\r\nfrom-one\r\n</REPORT>\r\n<REPORT TWO>\r\nfrom-two\r\n</REPORT>\r\n");
  Write(dir / "TESSVIEW.DEF", "<VAR COMPANY=Acme>\r\n");
  const Rendered r = Render(dir, "<PAGE>\r\n<DETAIL>\r\n<INCLUDE \"parts.lis\" REPORT=TWO>\r\n%COMPANY%\r\n");
  EXPECT_EQ(r.Word("from-one"), nullptr);
  EXPECT_NE(r.Word("from-two"), nullptr);
  EXPECT_NE(r.Word("Acme"), nullptr);
}

std::string PdfText(const std::filesystem::path& pdf) { return RunTool("pdftotext -layout " + Q(pdf) + " -").out; }

// What a program writes with every "<" doubled prints as written, wherever printed text
// goes (a text segment, after a command, a column cell, a memo), and forms no command:
// no file is read, no style changes. Unescaped lines read as they always did.
TEST(ViewParser, EscapedTextPrintsAsWritten) {
  test::TempDir dir;
  Write(dir / "secret.lis", "SECRET-LINE\r\n");
  const std::string texts[] = {
      "<b>Ana & \"Bo\"</b>",
      "<INCLUDE '" + (dir / "secret.lis").string() + "'>",
      "<NEWPAGE>",
      "a<<b",
      "x > y <COL 2> z",
      "<x>",
      "</MEMO-not>",
  };
  std::string report = "<PAGE>\r\n<DETAIL>\r\n<DEFCOL 1 LEFT=0 WIDTH=6>\r\n";
  for (const std::string& t : texts) {
    const std::string e = EscapeLt(t);
    report += e + "\r\n";                        // a line of its own
    report += "<B>Name: </B>" + e + "\r\n";      // after commands
    report += "<COL 1>" + e + "\r\n";            // a column cell
  }
  report += "<MEMO TOP=9 LEFT=0 WIDTH=7>\r\n" + EscapeLt("<EOL> memo <b>") + "\r\n</MEMO>\r\n";
  const Rendered r = Render(dir, report);
  EXPECT_EQ(r.pages, 1) << "an escaped <NEWPAGE> started no page";
  const std::string text = PdfText(r.pdf);
  for (const std::string& t : texts) {
    std::size_t n = 0;
    for (std::size_t at = text.find(t); at != std::string::npos; at = text.find(t, at + 1)) ++n;
    EXPECT_EQ(n, 3u) << t << "\n" << text;
  }
  EXPECT_NE(text.find("<EOL> memo <b>"), std::string::npos) << text;
  EXPECT_EQ(text.find("SECRET-LINE"), std::string::npos);
  // The bold of "Name:" ended where the program closed it: the escaped </b> changed nothing.
  EXPECT_FALSE(r.parser->Page().Font().bold);
}

// Commands a program writes itself still act; files only from the allowed folders.
TEST(ViewParser, IncludeAndPicturesOnlyFromTheAllowedFolders) {
  test::TempDir dir;
  test::TempDir other;
  Write(dir / "part.lis", "FROM-THE-PROJECT\r\n");
  Write(other / "secret.lis", "SECRET-LINE\r\n");
  std::string ppm = "P6\n96 96\n255\n";
  ppm.append(96 * 96 * 3, '\0');
  Write(other / "black.ppm", ppm);
  Write(dir / "inside.ppm", ppm);
  std::filesystem::create_symlink(other / "secret.lis", dir / "link.lis");
  std::filesystem::create_symlink(other / "black.ppm", dir / "link.ppm");
  const std::string up = (dir / ".." / std::filesystem::relative(other / "secret.lis", dir.Path().parent_path())).string();
  const Rendered r = Render(dir, "<PAGE>\r\n<DETAIL>\r\n<INCLUDE '/etc/passwd'>\r\n<INCLUDE '" +
                                     (other / "secret.lis").string() + "'>\r\n<INCLUDE 'link.lis'>\r\n<INCLUDE '" + up +
                                     "'>\r\n<INCLUDE 'part.lis'>\r\n<IMG SRC='" + (other / "black.ppm").string() +
                                     "' TOP=2 LEFT=1>\r\n<IMG SRC='link.ppm' TOP=4 LEFT=1>\r\n"
                                     "<IMG SRC='inside.ppm' TOP=6 LEFT=1>\r\n");
  const std::string text = PdfText(r.pdf);
  EXPECT_NE(text.find("FROM-THE-PROJECT"), std::string::npos) << text;
  EXPECT_EQ(text.find("SECRET-LINE"), std::string::npos) << text;
  EXPECT_EQ(text.find("root:"), std::string::npos) << text;
  // Neither outside picture was drawn (white where they would be); the inside one was.
  const test::GrayPage g = test::RenderGray(r.pdf, 1, 72, dir.Path());
  ASSERT_GT(g.width, 0);
  EXPECT_GT(g.at(144, 2 * 72 + 36), 200);
  EXPECT_GT(g.at(144, 4 * 72 + 36), 200);
  EXPECT_LT(g.at(144, 6 * 72 + 36), 50);
  const std::string log = ReadFile(dir / "tessview.log");
  for (const std::string& refused : {std::string("INCLUDE /etc/passwd"), "INCLUDE " + (other / "secret.lis").string(),
                                     "INCLUDE " + (dir / "link.lis").string(), "INCLUDE " + up, "IMG " + (other / "black.ppm").string(),
                                     "IMG " + (dir / "link.ppm").string()})
    EXPECT_NE(log.find(refused + " refused: outside the allowed folders"), std::string::npos) << refused << "\n" << log;
}

TEST(ViewParser, OutputRangeKeepsOnlyItsPages) {
  test::TempDir dir;
  const Rendered r = Render(dir, "<PAGE>\r\n<DETAIL>\r\nA\r\n<NEWPAGE>\r\nB\r\n<NEWPAGE>\r\nC\r\n<NEWPAGE>\r\nD\r\n", 2, 3);
  EXPECT_EQ(r.pages, 2);
  EXPECT_EQ(r.Word("A"), nullptr);
  EXPECT_EQ(r.Word("B")->page, 1);
  EXPECT_EQ(r.Word("C")->page, 2);
  EXPECT_EQ(r.Word("D"), nullptr);
}

TEST(ViewParser, DrawingObjectsReachThePage) {
  test::TempDir dir;
  const Rendered r = Render(dir,
                            "<PAGE>\r\n<DETAIL>\r\n<DRAW BOX LEFT=1 WIDTH=2 TOP=1 HEIGHT=1 BGCOLOR=black>\r\n"
                            "<BARCODE TYPE=CODE128B VALUE=\"TESSALY-42\" TOP=3 LEFT=0 WIDTH=3 HEIGHT=0.6>\r\n"
                            "<QRCODE VALUE=\"A|B\" LFESC=\"|\" TOP=4 LEFT=4 WIDTH=1 HEIGHT=1>\r\n"
                            "<CHART TYPE=BAR TOP=6 LEFT=0 WIDTH=3 HEIGHT=2 TITLE=\"Sales\" VALUE=3 LEGEND=Jan>\r\n"
                            "<CHART VALUE=5 LEGEND=Feb>\r\n</CHART>\r\n");
  const test::GrayPage g = test::RenderGray(r.pdf, 1, 72, dir.Path());
  ASSERT_GT(g.width, 0);
  // The box spans 1.5 to 3.5 inches (LEFT before WIDTH), 1 to 2 inches down.
  EXPECT_LT(g.at(static_cast<int>(2.5 * 72), static_cast<int>(1.5 * 72)), 60);
  EXPECT_GT(g.at(static_cast<int>(3.8 * 72), static_cast<int>(1.5 * 72)), 200);
  EXPECT_EQ(r.info.find("Pages:           1") != std::string::npos, true);
  const test::ToolResult images = RunTool("pdfimages -list " + Q(r.pdf));
  int count = 0;
  for (std::size_t at = 0; (at = images.out.find("image", at)) != std::string::npos; ++at) ++count;
  EXPECT_EQ(count, 3) << images.out;  // barcode, QR code, chart
  if (RunTool("which zbarimg").status == 0) {
    const test::ToolResult codes =
        RunTool("pdftoppm -r 150 -png -singlefile " + Q(r.pdf) + " " + Q(dir / "page") + " && zbarimg -q " +
                 Q(dir / "page.png"));
    EXPECT_NE(codes.out.find("TESSALY-42"), std::string::npos) << codes.out;
  }
}

TEST(ViewParser, MemosPicturesAndWatermarks) {
  test::TempDir dir;
  // A black picture of 96 x 96 pixels: one inch at its natural size.
  std::string ppm = "P6\n96 96\n255\n";
  ppm.append(96 * 96 * 3, '\0');
  Write(dir / "black.ppm", ppm);
  const Rendered r = Render(dir,
                            "<PAGE>\r\n<WATERMARK TEXT=\"DRAFT\" TRANSPARENCY=5>\r\n<DETAIL>\r\n"
                            "<IMG SRC=\"black.ppm\" TOP=2 LEFT=1 WIDTH=50%>\r\n"
                            "<IMG SRC=\"missing.ppm\" TOP=2 LEFT=3>\r\n"
                            "<MEMO TOP=5 LEFT=0 WIDTH=1>\r\nalpha beta gamma delta epsilon zeta\r\n</MEMO>\r\n"
                            "<MEMO VAR=KEPT>\r\nkept text<EOL>cut away\r\n</MEMO>\r\n"
                            "<NEWPAGE>\r\nsecond\r\n");
  EXPECT_EQ(r.pages, 2);
  EXPECT_EQ(r.Count("DRAFT", 1), 1);
  EXPECT_EQ(r.Count("DRAFT", 2), 1);
  // The memo breaks at blanks within its inch.
  const BoxWord *alpha = r.Word("alpha"), *zeta = r.Word("zeta");
  ASSERT_TRUE(alpha && zeta);
  EXPECT_NEAR(alpha->y_min, 5 * kPt, 3);
  EXPECT_GT(zeta->y_min, alpha->y_min + 5);
  for (const BoxWord& w : r.words)
    if (w.page == 1 && w.y_min >= 5 * kPt - 3 && w.text != "DRAFT") EXPECT_LE(w.x_max, 1.5 * kPt + 1) << w.text;
  EXPECT_EQ(r.Word("kept"), nullptr);  // a memo with VAR only fills the variable
  EXPECT_EQ(r.parser->Variables().Get("KEPT"), "kept text");
  // Half its natural width, its natural height, one inch from the object margin.
  const test::GrayPage g = test::RenderGray(r.pdf, 1, 72, dir.Path());
  ASSERT_GT(g.width, 0);
  EXPECT_LT(g.at(static_cast<int>(1.75 * 72), static_cast<int>(2.5 * 72)), 40);
  EXPECT_LT(g.at(static_cast<int>(1.75 * 72), static_cast<int>(2.9 * 72)), 40);
  EXPECT_GT(g.at(static_cast<int>(2.2 * 72), static_cast<int>(2.5 * 72)), 200);
  EXPECT_GT(g.at(static_cast<int>(1.75 * 72), static_cast<int>(3.2 * 72)), 200);
}

// A report reads and totals its numbers with the decimal point the environment names;
// a setlocale of the program (the window program's Qt makes one) changes nothing.
TEST(ViewParser, NumbersTakeTheSeparatorTheEnvironmentNames) {
  test::RunEachLocaleCaseAlone();
  for (const auto& c : test::kNumericLocaleCases) {
    // "1,5" is 1.5 under a decimal comma and 15 (a thousands comma) under a point.
    const std::string expected = c.separator == ',' ? "SUM=3,5000000" : "SUM=17.0000000";
    EXPECT_EXIT(
        {
          test::EnterNumericLocale(c);
          TViewParser parser(0, false);
          parser.Page().Start();
          parser.ProcessText("<PAGE>\r\n<DEFCOL 1 LEFT=0 WIDTH=1 TOTAL=SUM>\r\n<DETAIL>\r\n<COL 1>1,5\r\n<COL 1>2\r\n");
          parser.Finish();
          std::fprintf(stderr, "SUM=%s\n", parser.Variables().Get("SUM").c_str());
          std::exit(0);
        },
        testing::ExitedWithCode(0), test::RegexQuote(expected))
        << c.name;
  }
}

}  // namespace
}  // namespace tessaly::report
