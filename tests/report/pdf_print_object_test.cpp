/*
 * Tests TPDFPrintObject, which lays out text, shapes, pictures and watermarks in inches on the
 * pages of a TRpPDFFile, along with its helpers for font mapping, line breaking and page lists.
 * Prepare sets the file, paper, limits and body and then calls Start; drawing calls follow, and
 * Finish ends the document and writes it. Results are read back from the finished file with
 * pdftotext, pdfinfo, pdfimages, qpdf and word boxes, or from the document's operators.
 */
#include "report/pdf_print_object.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "common/files.hpp"
#include "report/pdf_tools.hpp"
#include "support/temp_dir.hpp"

namespace tessaly::report {
namespace {

using test::Q;
using test::RunTool;

TEST(MapFont, ChoosesTheKindByPdfFonts) {
  struct Row {
    const char* name;
    int pdf_fonts;
    int kind;
  } rows[] = {
      {"Times New Roman", 0, kFontTimes}, {"Verdana", 0, kFontHelvetica}, {"courier", 0, kFontCourier}, {"Courier New", 0, kFontCourier},
      {"Symbol", 0, kFontSymbol},         {"Arial", 0, kFontHelvetica},   {"Arial", 1, kFontHelvetica},
      {"helvetica", 2, kFontHelvetica},   {"Verdana", 1, kFontTrueType},  {"Times New Roman", 2, kFontTrueTypeEmbedded},
      {"Courier", 7, kFontTrueTypeEmbedded},
  };
  for (const Row& r : rows) {
    TRpFontDesc d;
    d.name = r.name;
    d.size = 14;
    d.bold = true;
    d.color = {1, 2, 3};
    // With 0, every name maps to a standard font: unknown ones such as Verdana become Helvetica,
    // and Courier names in any case become Courier. With other values, Arial and helvetica stay
    // Helvetica, Verdana at 1 becomes a referenced TrueType font, and Times New Roman at 2 or
    // Courier at 7 becomes an embedded one. Size, bold and colour pass through in every row.
    TRpPDFFont f = MapFont(d, r.pdf_fonts);
    EXPECT_EQ(f.kind, r.kind) << r.name << " " << r.pdf_fonts;
    EXPECT_EQ(f.size, 14);
    EXPECT_TRUE(f.bold);
    EXPECT_EQ(f.color, (TRpColor{1, 2, 3}));
  }
}

TEST(BreakMemoLines, Table) {
  // 100 twips a character, whatever its length in UTF-8.
  auto measure = [](std::string_view s) { return static_cast<int>(CharCount(s)) * 100; };
  struct Row {
    const char* name;
    const char* text;
    int width;
    std::vector<std::string> lines;
  } rows[] = {
      {"breaks at the last blank", "hello world foo", 1000, {"hello", "world foo"}},
      {"line ends break", "a\r\nb\rc\nd", 1000, {"a", "b", "c", "d"}},
      {"tabs are two blanks", "a\tb", 1000, {"a  b"}},
      {"trailing line ends and blank lines go", "a\r\n  \r\n\r\n", 1000, {"a"}},
      {"a word wider than the line is cut", "abcdefghijkl", 500, {"abcde", "fghij", "kl"}},
      {"no width: only line ends break", "a very long line of text", 0, {"a very long line of text"}},
      {"empty text", "", 1000, {}},
      {"inner empty lines stay", "a\n\nb", 1000, {"a", "", "b"}},
      {"accented letters are cut between characters", "\u00e4\u00f6\u00fc\u00e4\u00f6\u00fc\u00df\u00e9", 500,
       {"\u00e4\u00f6\u00fc\u00e4\u00f6", "\u00fc\u00df\u00e9"}},
      {"and so are Chinese ones", "\u738b\u5c0f\u660e\u738b\u5c0f\u660e \u738b", 300,
       {"\u738b\u5c0f\u660e", "\u738b\u5c0f\u660e", "\u738b"}},
  };
  // At 100 twips a character, width 1000 fits ten. "hello world" is eleven, so the line breaks at
  // the blank after hello; at width 500 a word with no blanks is cut every five characters.
  for (const Row& r : rows) EXPECT_EQ(BreakMemoLines(r.text, r.width, measure), r.lines) << r.name;
}

TEST(PageListMatches, Table) {
  struct Row {
    const char* list;
    int page;
    bool match;
  } rows[] = {
      {"", 7, true},       {"1,3", 3, true},   {"1,3", 2, false}, {"2-4", 4, true},  {"2:4", 5, false},
      {"5-", 99, true},    {"5-", 4, false},   {"p1, p2", 2, true}, {"x", 1, false}, {"-3", 3, true},
  };
  // An empty list matches every page; the rows also try single pages, ranges written with - or :,
  // a range open at the end, one with no start, and text that names no page.
  for (const Row& r : rows) EXPECT_EQ(PageListMatches(r.list, r.page), r.match) << r.list << " " << r.page;
}

// A Letter page with half-inch margins and the body from 1 to 10 inches.
void Prepare(TPDFPrintObject& p, const std::filesystem::path& file) {
  // Limits of 720 and 11520 twips are 0.5 and 8 inches, so the centre between them is 4.25 inches,
  // or 306 points.
  p.SetFileName(file.string());
  p.SetPageSize(kPaperLetter, false);
  p.SetLimits(720, 11520);
  p.SetBodyLimits(1.0, 10.0);
  p.Start();
}

TEST(TPDFPrintObject, WriteTextMovesXAndTheLine) {
  test::TempDir dir;
  TPDFPrintObject p;
  Prepare(p, dir / "t.pdf");
  // Start puts y at the top of the body, 1 inch.
  EXPECT_DOUBLE_EQ(p.GetY(), 1.0);
  const double w = p.TextWidth("Hello");
  EXPECT_GT(w, 0.2);
  // x −2 continues from the current x; the call moves x on by the text's width, and Advance
  // reports that width in twips.
  p.WriteText("Hello", -2, 1.0);
  EXPECT_NEAR(p.GetX(), 1.0 + w, 1e-3);
  EXPECT_EQ(p.Advance(), p.TextWidthTwips("Hello"));
  p.WriteText(" again", -2, -1);
  EXPECT_NEAR(p.GetX(), 1.0 + w + p.TextWidth(" again"), 1e-3);
  const double lh = p.LineHeight();
  // 223 twips is the Liberation Sans line height of a 10-point font.
  EXPECT_NEAR(lh, 223 / 1440.0, 1e-9) << "Helvetica 10 measured with Liberation Sans";
  // x −1 moves to the next line, one line height down, starting at the left limit of 0.5 inch.
  p.WriteText("Next", -1, -5);
  EXPECT_NEAR(p.GetY(), 1.0 + lh, 1e-9);
  EXPECT_NEAR(p.GetX(), 0.5 + p.TextWidth("Next"), 1e-3) << "other negatives: the left limit";
  p.WriteRight("Right end", -2);
  p.WriteCentered("Middle", 5.0);
  p.Finish();

  auto words = test::BboxWords(dir / "t.pdf");
  auto find = [&](std::string_view text) {
    for (const auto& wd : words)
      if (wd.text == text) return wd;
    ADD_FAILURE() << "no word " << text;
    return test::BoxWord{};
  };
  EXPECT_NEAR(find("Hello").x_min, 72, 1);
  // " again" starts with a blank, so the word begins one blank width after the end of Hello.
  EXPECT_NEAR(find("again").x_min, 72 + (w + p.TextWidth(" ")) * 72, 1.5);
  // 576 points is the 8-inch right limit.
  EXPECT_NEAR(find("end").x_max, 576, 1.5) << "ends at the right limit";
  const auto mid = find("Middle");
  EXPECT_NEAR((mid.x_min + mid.x_max) / 2, 306, 1.5) << "centred between the limits";
  // y 5 inches is 360 points from the top, and the word's box starts there.
  EXPECT_NEAR(mid.y_min, 5.0 * 72, 3) << "text placed by its top";
}

TEST(TPDFPrintObject, LineAdvancesBreakPagesAndRunHandlersWithoutBreaking) {
  test::TempDir dir;
  TPDFPrintObject p;
  std::vector<std::string> calls;
  // The handlers record the page numbers they see. AutoPageBreak is off while they run, so the
  // footer at 10.2 inches, past the 10-inch body end, adds no page.
  p.before_new_page = [&] {
    calls.push_back("before " + std::to_string(p.PageCounter()) + (p.AutoPageBreak() ? " breaking" : ""));
    p.WriteText("Footer object " + std::to_string(p.PageCounter()), 10.2, 1.0);
  };
  p.after_new_page = [&] { calls.push_back("after " + std::to_string(p.PagesStarted())); };
  TRpFontDesc head;
  head.bold = true;
  p.SetHeaderEntry(1, "Report title", head, kAlignCenter, 0.6);
  // Entry 21 is never drawn: "ignored" does not appear in the text.
  p.SetHeaderEntry(21, "ignored", head, kAlignLeft, 0.6);
  p.SetPageNumberLine("Page %2d   ", kAlignRight, TRpFontDesc{}, 10.5, 0);
  Prepare(p, dir / "b.pdf");
  for (int i = 0; i < 100; ++i) p.WriteText("Line " + std::to_string(i), -1, 1.0);
  p.Finish();

  // Lines fit from 1 to 10 inches less one line: (9 − 0.155) / 0.155 gives 57 lines, so 100 lines
  // need 100 / 57 + 1 = 2 pages.
  const int per_page = static_cast<int>((9.0 - p.LineHeight()) / p.LineHeight());
  // before_new_page runs for page 1 at the break and for page 2 at Finish; after_new_page runs
  // once, for page 2.
  const std::vector<std::string> expected{"before 1", "after 2", "before 2"};
  EXPECT_EQ(calls, expected) << "handlers run with page breaking off";
  auto info = RunTool("pdfinfo " + Q(dir / "b.pdf"));
  const int pages = 100 / per_page + 1;
  EXPECT_NE(info.out.find("Pages:           " + std::to_string(pages) + "\n"), std::string::npos) << info.out;
  EXPECT_EQ(RunTool("qpdf --check " + Q(dir / "b.pdf")).status, 0);
  auto text = RunTool("pdftotext -layout " + Q(dir / "b.pdf") + " -").out;
  EXPECT_NE(text.find("Page 2"), std::string::npos) << text;
  // %2d pads the page number to two places, giving "Page  2   ".
  EXPECT_NE(p.File().Document().find("(Page  " + std::to_string(pages) + "   ) Tj"), std::string::npos);
  EXPECT_NE(text.find("Footer object 1"), std::string::npos);
  EXPECT_EQ(text.find("ignored"), std::string::npos);
  // pdftotext ends each page with a form feed.
  EXPECT_EQ(static_cast<int>(std::count(text.begin(), text.end(), '\f')), pages);
  std::size_t titles = 0;
  for (std::size_t at = text.find("Report title"); at != std::string::npos; at = text.find("Report title", at + 1))
    ++titles;
  EXPECT_EQ(titles, static_cast<std::size_t>(pages));
}

TEST(TPDFPrintObject, OutputRangeWritesOnlyItsPages) {
  test::TempDir dir;
  TPDFPrintObject p;
  // Only pages 2 and 3 of the five are written, yet PageCounter still counts all five.
  p.SetOutputRange(2, 3);
  p.SetWatermark("DRAFT", kWatermarkHorizontal, "", true, 0, TRpFontDesc{});
  Prepare(p, dir / "r.pdf");
  for (int page = 1; page <= 5; ++page) {
    if (page > 1) p.NewPage();
    p.WriteText("Body of page " + std::to_string(page), 2.0, 1.0);
  }
  p.Finish();
  EXPECT_EQ(p.PageCounter(), 5);
  auto text = RunTool("pdftotext " + Q(dir / "r.pdf") + " -").out;
  // The lowercase "page 1" can only come from the body text.
  EXPECT_EQ(text.find("page 1"), std::string::npos);
  EXPECT_NE(text.find("page 2"), std::string::npos);
  EXPECT_NE(text.find("page 3"), std::string::npos);
  EXPECT_EQ(text.find("page 4"), std::string::npos);
  EXPECT_NE(RunTool("pdfinfo " + Q(dir / "r.pdf")).out.find("Pages:           2\n"), std::string::npos);
  auto draft = text.find("DRAFT");
  ASSERT_NE(draft, std::string::npos);
  EXPECT_NE(text.find("DRAFT", draft + 1), std::string::npos) << "one watermark per written page";
}

TEST(TPDFPrintObject, WatermarkBlendsAndFollowsItsPageList) {
  struct Row {
    int transparency;
    const char* colour;
  } rows[] = {{10, "1.00 1.00 1.00 rg"}, {0, "0.00 0.00 1.00 rg"}, {5, "0.50 0.50 1.00 rg"}};
  for (const Row& r : rows) {
    TPDFPrintObject p;
    TRpFontDesc font;
    font.size = 40;
    font.color = {0, 0, 255};
    p.SetWatermark("COPY", kWatermarkForward, "", true, r.transparency, font);
    Prepare(p, "");
    p.DrawWatermark();
    p.Finish();
    const std::string& doc = p.File().Document();
    EXPECT_NE(doc.find("/F1 40.00 Tf\r\n" + std::string(r.colour)), std::string::npos) << r.transparency;
    EXPECT_NE(doc.find(" cm\r\nBT"), std::string::npos) << "forward text is turned";
  }
  // Pages list matched against the page counter at the start of each page.
  TPDFPrintObject p;
  // The list "2" is matched against the counter, so of the explicit draw at 0 and the pages at 1,
  // 2 and 3, only counter 2 gets the watermark.
  p.SetWatermark("ONLY", kWatermarkVertical, "2", false, 0, TRpFontDesc{});
  Prepare(p, "");
  p.DrawWatermark();  // counter 0
  p.NewPage();        // counter 1
  p.NewPage();        // counter 2: drawn
  p.NewPage();
  p.Finish();
  const std::string& doc = p.File().Document();
  std::size_t count = 0;
  for (auto at = doc.find("(ONLY) Tj"); at != std::string::npos; at = doc.find("(ONLY) Tj", at + 1)) ++count;
  EXPECT_EQ(count, 1u);
  // The vertical matrix holds cos 90° = 0 and sin 90° = 1.
  EXPECT_NE(doc.find("0.0000 1.0000 -1.0000 0.0000 0 0 cm"), std::string::npos) << "vertical is 90 degrees";
}

TEST(TPDFPrintObject, HeaderPictureIsStoredOnce) {
  test::TempDir dir;
  TPDFPrintObject p(0, true);
  TRasterImage logo(60, 30, 255, 0, 0);
  for (int y = 0; y < 30; ++y) logo.Pixel(y, y)[1] = 255;
  int cache = -1;
  // Passing the returned index back lets DrawPicture reuse the stored picture; the handler runs
  // before each of the 9 breaks and once more at Finish, giving 10 pages.
  p.before_new_page = [&] { cache = p.DrawPicture(logo, 0.5, 1.0, 0.5, 0.5, cache); };
  Prepare(p, dir / "logo.pdf");
  for (int page = 1; page < 10; ++page) p.NewPage();
  EXPECT_EQ(p.DrawPicture(TRasterImage{}, 1, 1, 1, 1), -1) << "an empty picture draws nothing";
  p.Finish();
  // The first and only stored picture has index 0.
  EXPECT_EQ(cache, 0);
  auto list = RunTool("pdfimages -list " + Q(dir / "logo.pdf")).out;
  std::regex row(R"(^\s*(\d+)\s+\d+\s+image\s+60\s+30\s+rgb\s+3\s+8\s+jpeg\s+no\s+(\d+)\s+0)");
  std::set<std::string> objects;
  int rows = 0;
  std::istringstream in(list);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (std::regex_search(line, m, row)) {
      ++rows;
      objects.insert(m[2]);
    }
  }
  // Ten placements of the 60 by 30 picture share one object number.
  EXPECT_EQ(rows, 10) << list;
  EXPECT_EQ(objects.size(), 1u);
}

TEST(TPDFPrintObject, MemoBreaksLinesAndCanKeepTheLine) {
  TPDFPrintObject p;
  Prepare(p, "");
  const double lh = p.LineHeight();
  // With keepLine true, the memo is drawn but y returns to where it started.
  p.WriteMemo("one two three four five six seven eight nine ten", true, false, false, 2.0, 1.0 + p.TextWidth("one two three"), 1.0);
  EXPECT_DOUBLE_EQ(p.GetY(), 1.0) << "keepLine restores y";
  p.SetY(3.0);
  p.WriteMemo("alpha\r\nbeta\r\ngamma", false, false, false, -2, 7.0, 1.0);
  // Three lines leave y on the third line, two line heights below the first.
  EXPECT_NEAR(p.GetY(), 3.0 + 2 * lh, 1e-9);
  p.SetY(4.0);
  // With the second flag set, line ends become blanks, so "alpha beta gamma" fits on one line.
  p.WriteMemo("alpha\r\nbeta\r\ngamma", false, true, false, -2, 7.0, 1.0);
  EXPECT_NEAR(p.GetY(), 4.0, 1e-9) << "joined lines fit on one";
  p.Finish();
  const std::string& doc = p.File().Document();
  EXPECT_NE(doc.find("(one two three) Tj"), std::string::npos);
  EXPECT_NE(doc.find("(four five six) Tj"), std::string::npos);
  EXPECT_NE(doc.find("(alpha beta gamma) Tj"), std::string::npos);
}

TEST(TPDFPrintObject, ColumnsAndStacks) {
  TPDFPrintObject p;
  Prepare(p, "");
  // SetColumn takes index, width and left: column 1 runs from 0.5 to 2.0 inches and column 60 from
  // 1 to 7.
  p.SetColumn(1, 1.5, 0.5);
  p.SetColumn(60, 1.0, 6.0);
  p.SetColumn(61, 1.0, 6.0);
  EXPECT_DOUBLE_EQ(p.ColumnLeft(1), 0.5);
  EXPECT_DOUBLE_EQ(p.ColumnRight(1), 2.0);
  EXPECT_DOUBLE_EQ(p.ColumnRight(60), 7.0);
  // Index 61, like 0, lies outside the table and reads as 0, so the SetColumn call for 61 changed
  // nothing.
  EXPECT_DOUBLE_EQ(p.ColumnLeft(61), 0);
  EXPECT_DOUBLE_EQ(p.ColumnLeft(0), 0);
  // Right alignment ends the text at the column's right edge, which leaves x at 7 inches.
  p.WriteColumn(60, "right", kAlignRight);
  EXPECT_NEAR(p.GetX(), 7.0, 1.0 / 1440);
  // The boxed title fills a grey box of 200/255 = 0.78 and is padded with a blank on each side.
  p.WriteColumnBoxed(1, {200, 200, 200}, kAlignCenter, 1, "Title", 1.5, 0, 1.3, 0);
  EXPECT_NEAR(p.GetX(), 7.0, 1.0 / 1440) << "a boxed title leaves the line alone";

  for (int i = 0; i < 12; ++i) {
    p.SetY(i);
    p.PushY();
  }
  p.SetY(50);
  for (int i = 0; i < 12; ++i) p.PopY();
  // Twelve pushes of y from 0 to 11 keep only the first ten, 0 to 9, so twelve pops end at 0.
  EXPECT_DOUBLE_EQ(p.GetY(), 0) << "ten saved, the rest ignored";
  TRpFontDesc big;
  big.size = 30;
  p.SaveFont();
  p.SetFont(big);
  EXPECT_GT(p.LineHeight(), 0.4);
  p.RestoreFont();
  p.RestoreFont();  // nothing left: no change
  EXPECT_EQ(p.Font().size, 10);
  p.Finish();
  const std::string& doc = p.File().Document();
  EXPECT_NE(doc.find("0.78 0.78 0.78 rg"), std::string::npos);
  EXPECT_NE(doc.find("( Title ) Tj"), std::string::npos);
}

TEST(TPDFPrintObject, ShapesUsePixelPens) {
  TPDFPrintObject p;
  Prepare(p, "");
  // Pen widths are in pixels at 0.75 point each: 2 gives 1.50 w and 3 gives 2.25 w.
  p.DrawLine(1, 1, 2, 1, 2, {255, 0, 0});
  p.DrawBox(1, 2, 2, 3, 1, kBlack);
  p.DrawFilledBox(1, 3, 2, 4, 0, kBlack, {0, 255, 0});
  p.DrawRoundBox(3, 3, 5, 4, 0.3, 3, {0, 0, 255}, kWhite);
  p.Finish();
  const std::string& doc = p.File().Document();
  EXPECT_NE(doc.find("[] 0 d\r\n1 J\r\n1.50 w\r\n1.00 0.00 0.00 RG\r\n1.00 0.00 0.00 rg\r\n72.00 720.00 m\r\n144.00 720.00 l\r\nS"),
            std::string::npos);
  // Points count up from the bottom: the box from 2 to 3 inches has its lower edge at 792 − 216 =
  // 576.
  EXPECT_NE(doc.find("72.00 576.00 72.00 72.00 re\r\nS"), std::string::npos) << "outline box";
  EXPECT_NE(doc.find("0.00 1.00 0.00 RG\r\n0.00 1.00 0.00 rg\r\n72.00 504.00 72.00 72.00 re\r\nB"),
            std::string::npos)
      << "border 0 takes the background colour";
  EXPECT_NE(doc.find("2.25 w\r\n0.00 0.00 1.00 RG"), std::string::npos);
  EXPECT_NE(doc.find("h\r\nS\r\n"), std::string::npos) << "white rounded box is an outline";
}

TEST(TPDFPrintObject, PageNumberFormats) {
  TPDFPrintObject p;
  p.SetPageNumberLine("Page %2d   ", kAlignLeft, TRpFontDesc{}, 1, 0);
  // %2d pads to two places, but wider numbers keep their full width.
  EXPECT_EQ(p.PageNumberText(3), "Page  3   ");
  EXPECT_EQ(p.PageNumberText(123), "Page 123   ");
  p.SetPageNumberLine("%d of them, 100%", kAlignLeft, TRpFontDesc{}, 1, 0);
  // A % that is not followed by d stays as written.
  EXPECT_EQ(p.PageNumberText(7), "7 of them, 100%");
}

TEST(TPDFPrintObject, PageSizes) {
  TPDFPrintObject p;
  p.SetPageSize(kPaperA4, true);
  // Landscape swaps A4's 8.3 by 11.7 inches.
  EXPECT_DOUBLE_EQ(p.PageWidth(), 11.7);
  EXPECT_DOUBLE_EQ(p.PageHeight(), 8.3);
  p.SetPageSize(kPaperCustom, false, 3, 6);
  EXPECT_DOUBLE_EQ(p.PageWidth(), 3);
  p.SetPageSize(kPaperCustom, false);
  EXPECT_DOUBLE_EQ(p.PageHeight(), 11) << "a custom size never given falls back to Letter";
}

TEST(TPDFPrintObject, FinishWithoutStartWritesOneEmptyPage) {
  test::TempDir dir;
  TPDFPrintObject p;
  p.SetFileName((dir / "empty.pdf").string());
  // Finish without Start still writes a valid one-page file with the default title and author.
  p.Finish();
  EXPECT_EQ(RunTool("qpdf --check " + Q(dir / "empty.pdf")).status, 0);
  EXPECT_EQ(p.File().PageCount(), 1);
  EXPECT_NE(p.File().Document().find("/Title (TESSVIEW PDF Report Generator)"), std::string::npos);
  EXPECT_NE(p.File().Document().find("/Author (TESSVIEW)"), std::string::npos);
}

}  // namespace
}  // namespace tessaly::report
