/*
 * Tests font handling for the PDF writer: mapping a font's kind and style to a standard font index
 * and name, measuring text with the faces TRpGDIInfoProvider loads, choosing fallback faces for
 * characters a font lacks, and writing TrueType fonts into documents. Measurements are in twips.
 * CheckTruetypeDocument renders a page to confirm that the widths used for layout agree with the
 * widths the PDF declares.
 */
#include "report/pdf_font.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "common/files.hpp"
#include "report/pdf_file.hpp"
#include "report/pdf_tools.hpp"
#include "report/pdf_xref.hpp"
#include "support/temp_dir.hpp"

namespace tessaly::report {
namespace {

using test::Q;
using test::RunTool;

// Helvetica, Courier and Times take four indexes each, starting at 1, 5 and 9, adding 1 for bold
// and 2 for italic; Symbol and ZapfDingbats ignore the style. For example, Courier italic is 5 + 2
// = 7.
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

TEST(TRpGDIInfoProvider, MeasuresWithTheLiberationFonts) {
  TRpGDIInfoProvider fonts;
  TRpPDFFont helvetica;
  EXPECT_NE(fonts.FaceFor(helvetica).Family().find("Liberation Sans"), std::string::npos);
  // Liberation Sans: "A" advances 1366/2048 em, a line is (1854 + 434)/2048 em.
  EXPECT_EQ(fonts.TextWidth(helvetica, "A"), 133);
  EXPECT_EQ(fonts.CellHeight(helvetica), 223);
  // Two A's give 266.8, which rounds to 267 instead of 2 × 133 = 266, so a string is rounded once
  // as a whole, not per character.
  EXPECT_EQ(fonts.TextWidth(helvetica, "AA"), 267);
  EXPECT_EQ(fonts.TextWidth(helvetica, ""), 0);

  TRpPDFFont courier;
  courier.kind = kFontCourier;
  courier.size = 12;
  EXPECT_EQ(fonts.TextWidth(courier, "iiii"), fonts.TextWidth(courier, "WWWW")) << "monospaced";
  // Courier glyphs advance 600/1000 em; at 12 points that is 0.6 × 12 × 20 = 144 twips.
  EXPECT_EQ(fonts.TextWidth(courier, "W"), 144) << "600 thousandths of 12 points";

  TRpPDFFont times;
  // A TrueType font named Times New Roman in bold resolves to Liberation Serif, a face with
  // TrueType outlines.
  times.kind = kFontTrueTypeEmbedded;
  times.name = "Times New Roman";
  times.bold = true;
  EXPECT_NE(fonts.FaceFor(times).Family().find("Liberation Serif"), std::string::npos);
  EXPECT_TRUE(fonts.FaceFor(times).HasTrueTypeOutlines());
}

// Which face draws a character: the canvas font what it can, DejaVu in the font's
// design and style what it cannot, a font fontconfig finds what DejaVu lacks.
TEST(TRpGDIInfoProvider, CharactersAFontLacksFallBackToAFaceThatHasThem) {
  TRpGDIInfoProvider fonts;
  // Builds a font from its kind, bold flag and name; the name defaults to Arial.
  auto font = [](int kind, bool bold, std::string name = "Arial") {
    TRpPDFFont f;
    f.kind = kind;
    f.bold = bold;
    f.name = std::move(name);
    return f;
  };
  struct Row {
    const char* name;
    TRpPDFFont font;
    char32_t code;
    bool drawn;              // by the canvas font itself
    const char* fallback;    // part of the fallback face's PostScript name
  } rows[] = {
      {"Windows-1252 in Helvetica", font(kFontHelvetica, false), U'\u00F6', true, ""},
      {"the euro sign in Times", font(kFontTimes, false), U'\u20AC', true, ""},
      {"Greek from DejaVu Sans", font(kFontHelvetica, false), U'\u03B8', false, "DejaVuSans"},
      {"bold Cyrillic from DejaVu Sans Bold", font(kFontHelvetica, true), U'\u0416', false, "DejaVuSans-Bold"},
      {"Courier's from DejaVu Sans Mono", font(kFontCourier, false), U'\u0151', false, "DejaVuSansMono"},
      {"Times' from DejaVu Serif", font(kFontTimes, false), U'\u0151', false, "DejaVuSerif"},
      {"a TrueType font draws what it has", font(kFontTrueType, false, "Liberation Serif"), U'\u0151', true, ""},
      {"Chinese from a font fontconfig finds", font(kFontHelvetica, false), U'\u738B', false, ""},
      {"Symbol draws its own codes", font(kFontSymbol, false), U'\u00E9', true, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Draws says whether the canvas font covers the code; a fallback face is looked up only when
    // it does not.
    EXPECT_EQ(fonts.Draws(r.font, r.code), r.drawn);
    if (r.drawn) continue;
    TRpFontFace* face = fonts.Fallback(r.font, r.code);
    ASSERT_NE(face, nullptr);
    // The fallback must have a real glyph, since glyph 0 is the missing glyph, and must have
    // TrueType outlines.
    EXPECT_NE(face->Glyph(r.code), 0u);
    // An empty expected part matches any PostScript name, as in the Chinese row, where any face
    // fontconfig finds will do.
    EXPECT_NE(face->PostscriptName().find(r.fallback), std::string::npos) << face->PostscriptName();
    EXPECT_TRUE(face->HasTrueTypeOutlines()) << face->File();
  }
  // A character no font has stays with the canvas font, drawn as its missing glyph.
  EXPECT_EQ(fonts.Fallback(font(kFontHelvetica, false), U'\U0010FFFD'), nullptr);

  // Text is measured in the faces that draw it, so that layout and /W widths agree.
  const TRpPDFFont helvetica = font(kFontHelvetica, false);
  TRpFontFace& dejavu = *fonts.Fallback(helvetica, U'\u03B8');
  const long long theta = dejavu.CharWidth1000(U'\u03B8');
  const long long a = fonts.FaceFor(helvetica).CharWidth1000(U'A');
  // Each face's width in thousandths of an em, times the 10-point size and 20 twips a point, is
  // summed before one rounding; theta is measured in DejaVu, not in the canvas font.
  EXPECT_EQ(fonts.TextWidth(helvetica, "A\u03B8A"), std::llround((2 * a + theta) * 10 * 20 / 1000.0));
  // Runs splits text wherever the drawing face changes; a null face means the canvas font itself.
  const std::vector<TRpGDIInfoProvider::Run> runs = fonts.Runs(helvetica, "J\u00f6rg \u03B8\u03B8 \u738B!");
  // "Jörg " stays whole because Helvetica draws ö; index 2 holds what lies between the thetas and
  // the Chinese character and is not checked.
  ASSERT_EQ(runs.size(), 5u);
  EXPECT_EQ(runs[0].face, nullptr);
  EXPECT_EQ(runs[0].text, "J\u00f6rg ");
  EXPECT_EQ(runs[1].face, &dejavu);
  EXPECT_EQ(runs[1].text, "\u03B8\u03B8");
  EXPECT_EQ(runs[3].text, "\u738B");
  // The Chinese character comes from a face other than the DejaVu face that drew theta.
  EXPECT_NE(runs[3].face, &dejavu);
  EXPECT_EQ(runs[4].text, "!");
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
  const std::string text = "Right edge WWW \xC3\xA9t\xC3\xA9 \xE2\x82\xAC";
  // 10080 twips / 1440 = 7 inches from the left edge.
  const int right = 10080;  // 7 inches
  // The text starts where its measured extent will end exactly at right.
  const int width = c.TextExtent(text).cx;
  c.TextOut(right - width, 1440, 0, text);
  c.font.bold = true;
  c.TextOut(1440, 2880, 0, "Bold line");
  pdf.EndDocument();

  auto check = RunTool("qpdf --check " + Q(pdf.file_name));
  EXPECT_EQ(check.status, 0) << check.out;
  auto fonts = RunTool("pdffonts " + Q(pdf.file_name));
  const bool embedded = kind == kFontTrueTypeEmbedded;
  // pdffonts shows the BaseFont with its blanks removed, with ",Bold" appended for the bold face.
  // Both modes write a CID TrueType font with Identity-H; only the embedded kind has a program
  // (yes) and a /FontFile2 stream.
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
  // The dark pixels must stop at most 6 pixels short of 1008, which leaves room for the euro
  // sign's side bearing.
  EXPECT_GE(rightmost, 1008 - 6) << "the text ends at the right edge";
  // The left end must lie within 4 pixels of where layout put it: (right − width) twips × 144 /
  // 1440.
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
  // The resource name is F, then the font name without blanks, then 0; the BaseFont is the name
  // without blanks.
  EXPECT_EQ(data.Resource(), "FArialNarrowTest0");
  EXPECT_EQ(data.BaseFont(), "ArialNarrowTest");
  std::string hex = data.EncodeText("AB");
  // Each glyph becomes four hex digits, so two glyphs give eight.
  ASSERT_EQ(hex.size(), 8u);
  PdfObjectWriter out;
  data.Write(out, 1, false);
  const std::string& s = out.data();
  auto w = s.find("/W [");
  ASSERT_NE(w, std::string::npos);
  std::string line = s.substr(w, s.find("\r\n", w) - w);
  // The first four digits are A's glyph id; the /W entry at that id must begin with A's width in
  // thousandths of an em.
  const unsigned a = std::stoul(hex.substr(0, 4), nullptr, 16);
  const int wa = fonts.FaceFor(f).Width1000(a);
  EXPECT_NE(line.find(std::to_string(a) + " [" + std::to_string(wa)), std::string::npos) << line;
  // One '[' opens /W and the other opens a single run, because consecutive glyph ids share one
  // width list.
  EXPECT_EQ(std::count(line.begin(), line.end(), '['), 2) << "A and B are neighbours: one run";
}

}  // namespace
}  // namespace tessaly::report
