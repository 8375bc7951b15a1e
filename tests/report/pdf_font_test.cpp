#include "report/pdf_font.hpp"

#include <gtest/gtest.h>

#include "common/files.hpp"
#include "report/pdf_file.hpp"
#include "report/pdf_tools.hpp"
#include "report/pdf_xref.hpp"
#include "support/temp_dir.hpp"

namespace tessaly::report {
namespace {

using test::Q;
using test::RunTool;

TEST(StandardFont, IndexFollowsKindAndStyle) {
  struct Row {
    int kind;
    bool bold, italic;
    int index;
    std::string_view name;
  } rows[] = {
      {kFontHelvetica, false, false, 1, "Helvetica"},
      {kFontHelvetica, true, true, 4, "Helvetica-BoldOblique"},
      {kFontCourier, false, true, 7, "Courier-Oblique"},
      {kFontTimes, true, false, 10, "Times-Bold"},
      {kFontTimes, true, true, 12, "Times-BoldItalic"},
      {kFontSymbol, true, true, 13, "Symbol"},
      {kFontZapfDingbats, false, false, 14, "ZapfDingbats"},
  };
  for (const Row& r : rows) {
    TRpPDFFont f;
    f.kind = r.kind;
    f.bold = r.bold;
    f.italic = r.italic;
    EXPECT_EQ(StandardFontIndex(f), r.index) << r.name;
    EXPECT_EQ(StandardFontName(r.index), r.name);
  }
}

TEST(Cp1252, HighBytesMapToUnicode) {
  EXPECT_EQ(Cp1252ToUnicode(0x80), U'\u20AC');
  EXPECT_EQ(Cp1252ToUnicode(0x9F), U'\u0178');
  EXPECT_EQ(Cp1252ToUnicode(0x81), U'\x81') << "undefined byte kept";
  EXPECT_EQ(Cp1252ToUnicode(0xE9), U'\u00E9');
  EXPECT_EQ(Cp1252ToUnicode('A'), U'A');
}

TEST(TRpGDIInfoProvider, MeasuresWithTheLiberationFonts) {
  TRpGDIInfoProvider fonts;
  TRpPDFFont helvetica;
  EXPECT_NE(fonts.FaceFor(helvetica).Family().find("Liberation Sans"), std::string::npos);
  // Liberation Sans: "A" advances 1366/2048 em, a line is (1854 + 434)/2048 em.
  EXPECT_EQ(fonts.TextWidth(helvetica, "A"), 133);
  EXPECT_EQ(fonts.CellHeight(helvetica), 223);
  EXPECT_EQ(fonts.TextWidth(helvetica, "AA"), 267);
  EXPECT_EQ(fonts.TextWidth(helvetica, ""), 0);

  TRpPDFFont courier;
  courier.kind = kFontCourier;
  courier.size = 12;
  EXPECT_EQ(fonts.TextWidth(courier, "iiii"), fonts.TextWidth(courier, "WWWW")) << "monospaced";
  EXPECT_EQ(fonts.TextWidth(courier, "W"), 144) << "600 thousandths of 12 points";

  TRpPDFFont times;
  times.kind = kFontTrueTypeEmbedded;
  times.name = "Times New Roman";
  times.bold = true;
  EXPECT_NE(fonts.FaceFor(times).Family().find("Liberation Serif"), std::string::npos);
  EXPECT_FALSE(fonts.FaceFor(times).Program().empty());
}

// A TrueType font drawn right-aligned: the rendered text must end at its right edge,
// which holds only when the /W widths are the widths used for layout.
void CheckTruetypeDocument(int kind, bool compress) {
  test::TempDir dir;
  TRpPDFFile pdf(compress);
  pdf.file_name = (dir / "tt.pdf").string();
  pdf.BeginDocument();
  TRpPDFCanvas& c = pdf.Canvas();
  c.font.kind = kind;
  c.font.name = "Times New Roman";
  c.font.size = 24;
  const std::string text = "Right edge WWW \xE9t\xE9 \x80";
  const int right = 10080;  // 7 inches
  const int width = c.TextExtent(text).cx;
  c.TextOut(right - width, 1440, 0, text);
  c.font.bold = true;
  c.TextOut(1440, 2880, 0, "Bold line");
  pdf.EndDocument();

  auto check = RunTool("qpdf --check " + Q(pdf.file_name));
  EXPECT_EQ(check.status, 0) << check.out;
  auto fonts = RunTool("pdffonts " + Q(pdf.file_name));
  const bool embedded = kind == kFontTrueTypeEmbedded;
  EXPECT_NE(fonts.out.find("TimesNewRoman "), std::string::npos) << fonts.out;
  EXPECT_NE(fonts.out.find("TimesNewRoman,Bold"), std::string::npos) << fonts.out;
  EXPECT_NE(fonts.out.find(embedded ? "CID TrueType      Identity-H       yes"
                                    : "CID TrueType      Identity-H       no"),
            std::string::npos)
      << fonts.out;
  EXPECT_EQ(pdf.Document().find("/FontFile2") != std::string::npos, embedded);
  auto words = RunTool("pdftotext " + Q(pdf.file_name) + " -").out;
  EXPECT_NE(words.find("Right edge WWW \xC3\xA9t\xC3\xA9 \xE2\x82\xAC"), std::string::npos) << words;
  EXPECT_NE(words.find("Bold line"), std::string::npos) << words;

  if (!embedded) return;
  // 144 dpi: the right edge is at 7 * 144 = 1008 pixels; the euro sign ends there
  // less its right side bearing.
  test::GrayPage page = test::RenderGray(pdf.file_name, 1, 144, dir.Path());
  ASSERT_GT(page.width, 0);
  int rightmost = -1, leftmost = page.width;
  for (int y = 144; y < 144 + 70; ++y)
    for (int x = 0; x < page.width; ++x)
      if (page.at(x, y) < 128) {
        rightmost = std::max(rightmost, x);
        leftmost = std::min(leftmost, x);
      }
  EXPECT_LE(rightmost, 1008);
  EXPECT_GE(rightmost, 1008 - 6) << "the text ends at the right edge";
  EXPECT_NEAR(leftmost, (right - width) * 144 / 1440, 4);
}

TEST(TRpTTFontData, EmbeddedTrueTypeRendersWithTheLayoutWidths) {
  CheckTruetypeDocument(kFontTrueTypeEmbedded, false);
  CheckTruetypeDocument(kFontTrueTypeEmbedded, true);
}

TEST(TRpTTFontData, ReferencedTrueTypeHasNoProgram) { CheckTruetypeDocument(kFontTrueType, false); }

TEST(TRpTTFontData, WidthsListOnlyTheGlyphsUsed) {
  TRpGDIInfoProvider fonts;
  TRpPDFFont f;
  f.kind = kFontTrueTypeEmbedded;
  f.name = "Arial Narrow Test";
  TRpTTFontData data(fonts.FaceFor(f), f);
  EXPECT_EQ(data.Resource(), "FArialNarrowTest0");
  EXPECT_EQ(data.BaseFont(), "ArialNarrowTest");
  std::string hex = data.EncodeText("AB");
  ASSERT_EQ(hex.size(), 8u);
  PdfObjectWriter out;
  data.Write(out, 1, false);
  const std::string& s = out.data();
  auto w = s.find("/W [");
  ASSERT_NE(w, std::string::npos);
  std::string line = s.substr(w, s.find("\r\n", w) - w);
  const unsigned a = std::stoul(hex.substr(0, 4), nullptr, 16);
  const int wa = fonts.FaceFor(f).Width1000(a);
  EXPECT_NE(line.find(std::to_string(a) + " [" + std::to_string(wa)), std::string::npos) << line;
  EXPECT_EQ(std::count(line.begin(), line.end(), '['), 2) << "A and B are neighbours: one run";
}

}  // namespace
}  // namespace tessaly::report
