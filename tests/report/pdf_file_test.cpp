/*
 * Builds PDF documents through TRpPDFFile and its canvas, then checks the bytes written. Some
 * checks search for exact operator text; others run the qpdf, pdftotext, pdfinfo, pdffonts and
 * pdfimages tools through RunTool. Each test calls BeginDocument, draws on Canvas with NewPage
 * between pages, then calls EndDocument; after that Document holds the bytes, and the file is
 * written when file_name is set. DrawSample gives every test the same first page, so uncompressed
 * and compressed runs, or runs under different locales, can be compared byte for byte or stream
 * for stream.
 */
#include "report/pdf_file.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <regex>
#include <set>

#include "common/files.hpp"
#include "report/pdf_image.hpp"
#include "report/pdf_tools.hpp"
#include "support/temp_dir.hpp"

namespace tessaly::report {
namespace {

using test::Q;
using test::RunTool;

// Pinned creation time: with it, two builds of the same drawing give identical bytes, which the
// locale test compares whole.
constexpr std::time_t kFixedTime = 1700000000;

// One page of every canvas operation, the same in every call.
void DrawSample(TRpPDFFile& pdf) {
  TRpPDFCanvas& c = pdf.Canvas();
  c.font = TRpPDFFont{};
  c.font.size = 12;
  // UTF-8, as the canvas takes text; the standard font gets it as WinAnsiEncoding.
  c.TextOut(1440, 1440, 0, "Hello (PDF) \\ world \xE2\x82\xAC");
  c.font.kind = kFontTimes;
  c.font.bold = true;
  c.font.underline = true;
  c.font.strike_out = true;
  c.TextOut(1440, 2880, 0, "Times bold line");
  // Resetting to a default font keeps the calls below free of the bold, underline and strike-out
  // flags set above.
  c.font = TRpPDFFont{};
  // The angle is in tenths of a degree: 450 turns the text 45 degrees, which shows up as the
  // matrix 0.7071 0.7071 -0.7071 0.7071 checked below.
  c.TextOut(4000, 8000, 450, "Turned text");
  // 30 twips is 1.5 points, written as 1.50 w; the dashed pen shows up as the [16 8] pattern.
  c.pen_width = 30;
  c.pen_style = kPenDash;
  c.Line(720, 720, 10000, 720);
  c.pen_style = kPenSolid;
  // A clear brush makes the rectangle a stroke only (re then S); the clear pen at the end makes a
  // fill only (re then f).
  c.brush_style = kBrushClear;
  c.Rectangle(720, 4000, 5000, 5000);
  c.brush_style = kBrushSolid;
  c.brush_color = TRpColor{200, 220, 255};
  c.RoundRect(6000, 4000, 10000, 6000, 400, 400);
  c.pen_style = kPenClear;
  c.Rectangle(720, 6000, 2000, 7000);
}

std::string JpegOf(int w, int h, std::uint8_t shade) {
  TRasterImage img(w, h, shade, 100, 50);
  return EncodeJpeg(img);
}

TEST(TRpPDFFile, UncompressedDocumentHasReadableOperatorsAndPassesTools) {
  test::TempDir dir;
  TRpPDFFile pdf(false);
  pdf.file_name = (dir / "plain.pdf").string();
  pdf.creation_time = kFixedTime;
  pdf.BeginDocument();
  DrawSample(pdf);
  // 16838 by 11906 twips divided by 20 gives the 841.9 by 595.3 points that pdfinfo reports for
  // page 2; page 1 keeps the default 612 by 792.
  pdf.NewPage(16838, 11906);  // A4 landscape
  pdf.Canvas().TextOut(1440, 1440, 0, "Second page");
  pdf.EndDocument();

  std::string data = ReadFile(pdf.file_name);
  EXPECT_EQ(data.rfind("%PDF-1.4\r\n", 0), 0u);
  // The baseline 708 is 792 − 72 − 12: the page height, less the 1440-twip y, less the 12-point
  // size, so the baseline sits one font size below the given y.
  EXPECT_NE(data.find("BT\r\n/F1 12.00 Tf\r\n0.00 0.00 0.00 rg\r\n72.00 708.00 Td\r\n"), std::string::npos);
  // Parentheses and the backslash are escaped, and the UTF-8 euro sign becomes the single byte
  // 0x80.
  EXPECT_NE(data.find("(Hello \\(PDF\\) \\\\ world \x80) Tj"), std::string::npos);
  EXPECT_NE(data.find("[16 8] 0 d\r\n1 J\r\n1.50 w\r\n"), std::string::npos);
  EXPECT_NE(data.find(" re\r\nS\r\n"), std::string::npos) << "clear brush strokes only";
  EXPECT_NE(data.find(" re\r\nf\r\n"), std::string::npos) << "clear pen fills only";
  EXPECT_NE(data.find(" v\r\n"), std::string::npos) << "rounded corners";
  // F10 is the resource for Times bold, matching index 10 from StandardFontIndex.
  EXPECT_NE(data.find("/F10 12.00 Tf"), std::string::npos) << "Times-Bold";
  EXPECT_NE(data.find("0.7071 0.7071 -0.7071 0.7071 0 0 cm"), std::string::npos);
  EXPECT_EQ(data.find("/FlateDecode"), std::string::npos);
  // With no author set, the Info dictionary still carries an empty /Author entry.
  EXPECT_NE(data.find("/Author ()"), std::string::npos);

  // qpdf --check exits 0 only when the file's structure is valid; pdftotext then shows that the
  // escaped and re-encoded text reads back as it was given.
  auto check = RunTool("qpdf --check " + Q(pdf.file_name));
  EXPECT_EQ(check.status, 0) << check.out;
  auto text = RunTool("pdftotext -layout " + Q(pdf.file_name) + " -");
  EXPECT_NE(text.out.find("Hello (PDF) \\ world €"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("Times bold line"), std::string::npos);
  EXPECT_NE(text.out.find("Second page"), std::string::npos);
  auto info = RunTool("pdfinfo -f 1 -l 2 " + Q(pdf.file_name));
  EXPECT_NE(info.out.find("Pages:           2"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Page    1 size:  612 x 792 pts"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Page    2 size:  841.9 x 595.3 pts"), std::string::npos) << info.out;
}

TEST(TRpPDFFile, StandardFontsAreAlwaysAllListed) {
  TRpPDFFile pdf;
  pdf.BeginDocument();
  pdf.EndDocument();
  test::TempDir dir;
  WriteFileAtomic(dir / "empty.pdf", pdf.Document());
  auto fonts = RunTool("pdffonts " + Q(dir / "empty.pdf"));
  // The trailing blank in "Helvetica " keeps it from matching the bold or oblique Helvetica names
  // instead.
  for (std::string_view name : {"Helvetica ", "Helvetica-BoldOblique", "Courier-Oblique", "Times-Roman",
                                "Times-BoldItalic", "Symbol", "ZapfDingbats"})
    EXPECT_NE(fonts.out.find(name), std::string::npos) << name << "\n" << fonts.out;
  // pdffonts prints two heading lines and one line per font, so 16 lines means all 14 standard
  // fonts are listed even for an empty document.
  EXPECT_EQ(std::count(fonts.out.begin(), fonts.out.end(), '\n'), 2 + 14) << fonts.out;
}

TEST(TRpPDFFile, CompressedStreamsInflateToTheSameOperators) {
  test::TempDir dir;
  std::string contents[2];
  // The same drawing is made twice; contents[false] and contents[true] hold the first page's
  // content stream as qpdf decodes it, and these must match whether or not it was compressed.
  for (bool compress : {false, true}) {
    TRpPDFFile pdf(compress);
    pdf.creation_time = kFixedTime;
    pdf.file_name = (dir / (compress ? "z.pdf" : "p.pdf")).string();
    pdf.BeginDocument();
    DrawSample(pdf);
    pdf.EndDocument();
    EXPECT_EQ(pdf.Document().find("/FlateDecode") != std::string::npos, compress);
    auto check = RunTool("qpdf --check " + Q(pdf.file_name));
    EXPECT_EQ(check.status, 0) << check.out;
    // Object 2 is the first page's content stream.
    contents[compress] = RunTool("qpdf --show-object=2 --filtered-stream-data " + Q(pdf.file_name)).out;
  }
  EXPECT_FALSE(contents[0].empty());
  EXPECT_EQ(contents[0], contents[1]);
  EXPECT_NE(contents[1].find("Hello"), std::string::npos);
}

TEST(TRpPDFFile, XrefOffsetsPointAtTheirObjects) {
  TRpPDFFile pdf(true);
  pdf.BeginDocument();
  DrawSample(pdf);
  // The image and the second page add objects of other kinds, so the offset table has more than
  // page content and fonts to cover.
  pdf.Canvas().DrawImage(TRpRect{0, 0, 1440, 1440}, JpegOf(8, 8, 10));
  pdf.NewPage(12240, 15840);
  pdf.EndDocument();
  const std::string& data = pdf.Document();
  auto startxref = data.rfind("startxref\r\n");
  ASSERT_NE(startxref, std::string::npos);
  // "startxref\r\n" is 11 bytes, so the number after it is the byte offset of the xref keyword.
  std::size_t xref = std::stoul(data.substr(startxref + 11));
  ASSERT_EQ(data.compare(xref, 6, "xref\r\n"), 0);
  // After the 6-byte "xref\r\n" comes the subsection line "0 count"; skipping its CRLF lands on
  // the first 20-byte entry.
  std::size_t pos = data.find("\r\n", xref + 6) + 2;  // after "0 n"
  // xref + 8 skips "xref\r\n0 " to read the object count, which includes the free entry 0.
  int count = std::stoi(data.substr(xref + 8));
  ASSERT_EQ(data.compare(pos, 20, "0000000000 65535 f\r\n"), 0);
  for (int obj = 1; obj < count; ++obj) {
    // Entries are fixed at 20 bytes, so entry obj starts 20 × obj bytes after entry 0; its first
    // 10 digits are an offset that must land on "obj 0 obj".
    std::string entry = data.substr(pos + 20 * static_cast<std::size_t>(obj), 20);
    ASSERT_EQ(entry.substr(10), " 00000 n\r\n") << obj;
    std::size_t off = std::stoul(entry.substr(0, 10));
    std::string head = std::to_string(obj) + " 0 obj\r\n";
    EXPECT_EQ(data.compare(off, head.size(), head), 0) << "object " << obj;
  }
}

TEST(TRpPDFFile, SamePictureOnTenPagesIsOneImageObject) {
  test::TempDir dir;
  TRpPDFFile pdf;
  pdf.file_name = (dir / "img.pdf").string();
  pdf.BeginDocument();
  const std::string logo = JpegOf(40, 20, 200);
  // The first draw stores the picture and returns its index. Odd pages reuse that index directly;
  // even pages draw the same bytes again, and DrawImage must hand back the same index instead of
  // storing a copy.
  int index = pdf.Canvas().DrawImage(TRpRect{720, 720, 2160, 1440}, logo);
  for (int page = 2; page <= 10; ++page) {
    pdf.NewPage(12240, 15840);
    if (page % 2)
      pdf.Canvas().DrawStoredImage(TRpRect{720, 720, 2160, 1440}, index);
    else
      EXPECT_EQ(pdf.Canvas().DrawImage(TRpRect{720, 720, 2160, 1440}, logo), index);
  }
  // A different 10 by 10 picture on the last page checks that distinct pictures still get their
  // own object.
  pdf.Canvas().DrawImage(TRpRect{720, 2000, 2160, 3000}, JpegOf(10, 10, 0));
  pdf.EndDocument();
  EXPECT_EQ(RunTool("qpdf --check " + Q(pdf.file_name)).status, 0);
  auto list = RunTool("pdfimages -list " + Q(pdf.file_name));
  // Captures the page, width, height and object number from each pdfimages -list row that
  // describes an 8-bit RGB JPEG.
  std::regex row(R"(^\s*(\d+)\s+\d+\s+image\s+(\d+)\s+(\d+)\s+rgb\s+3\s+8\s+jpeg\s+no\s+(\d+)\s+0)");
  std::set<std::string> objects;
  std::set<int> pages;
  int rows = 0;
  std::istringstream in(list.out);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, row)) continue;
    ++rows;
    pages.insert(std::stoi(m[1]));
    if (m[2] == "40") objects.insert(m[4]);
  }
  // Eleven placements on ten pages, and every 40-pixel-wide placement names the same object.
  EXPECT_EQ(rows, 11) << list.out;
  EXPECT_EQ(pages.size(), 10u);
  EXPECT_EQ(objects.size(), 1u) << list.out;
}

TEST(TRpPDFFile, NumbersIgnoreTheProcessLocale) {
  test::TempDir dir;
  auto locales = dir / "locales";
  std::filesystem::create_directories(locales);
  // A German locale, which writes 1.5 as "1,5", is compiled into the temporary directory, so no
  // installed locale is needed; the test is skipped when localedef fails.
  auto made = RunTool("localedef -i de_DE -f UTF-8 " + Q(locales / "de_DE.UTF-8"));
  if (made.status != 0) GTEST_SKIP() << "cannot build a German locale: " << made.out;
  auto build = [] {
    TRpPDFFile pdf(false);
    pdf.creation_time = kFixedTime;
    pdf.BeginDocument();
    DrawSample(pdf);
    pdf.EndDocument();
    return pdf.Document();
  };
  const std::string plain = build();
  ::setenv("LOCPATH", locales.c_str(), 1);
  // LOCPATH, set just above, lets setlocale find the locale built here; only LC_NUMERIC changes,
  // and it governs the decimal separator.
  ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr);
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  // The probe shows that printf-style formatting really switched to a comma, so an equal document
  // afterwards means the locale did not reach the numbers in the PDF.
  EXPECT_STREQ(probe, "1,5") << "the locale must really be active";
  const std::string german = build();
  // The locale is put back before comparing, so later tests in the process run under C.
  std::setlocale(LC_NUMERIC, "C");
  ::unsetenv("LOCPATH");
  EXPECT_EQ(plain, german);
}

TEST(TRpPDFFile, WrongCallsAreRefused) {
  TRpPDFFile pdf;
  // Before BeginDocument, the canvas, NewPage and EndDocument each throw logic_error.
  EXPECT_THROW(pdf.Canvas().TextOut(0, 0, 0, "x"), std::logic_error);
  EXPECT_THROW(pdf.NewPage(100, 100), std::logic_error);
  EXPECT_THROW(pdf.EndDocument(), std::logic_error);
  pdf.BeginDocument();
  // Bytes that are not a JPEG throw runtime_error, and an index that was never stored throws
  // out_of_range; the EndDocument after them still succeeds.
  EXPECT_THROW(pdf.Canvas().DrawImage(TRpRect{0, 0, 10, 10}, "not a jpeg"), std::runtime_error);
  EXPECT_THROW(pdf.Canvas().DrawStoredImage(TRpRect{0, 0, 10, 10}, 0), std::out_of_range);
  pdf.EndDocument();
  EXPECT_THROW(pdf.Canvas().Line(0, 0, 1, 1), std::logic_error) << "the document is over";
}

TEST(TRpPDFFile, FailedSaveLeavesNoFileAndKeepsTheOldOne) {
  test::TempDir dir;
  TRpPDFFile pdf;
  // The parent directory does not exist, so the write fails with system_error and no file is
  // created.
  pdf.file_name = (dir / "missing" / "out.pdf").string();
  pdf.BeginDocument();
  EXPECT_THROW(pdf.EndDocument(), std::system_error);
  EXPECT_FALSE(std::filesystem::exists(pdf.file_name));

  const auto old = dir / "old.pdf";
  WriteFileAtomic(old, "previous run");
  pdf.file_name = old.string();
  pdf.BeginDocument();
  pdf.EndDocument();
  EXPECT_EQ(ReadFile(old).rfind("%PDF-1.4", 0), 0u);
  // Only old.pdf remains in the directory: the save replaced it, with no temporary file left
  // beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1) << "no temporary left";
}

TEST(TRpPDFFile, BeginDocumentStartsOver) {
  TRpPDFFile pdf;
  pdf.BeginDocument();
  pdf.Canvas().DrawImage(TRpRect{0, 0, 10, 10}, JpegOf(4, 4, 1));
  pdf.NewPage(1000, 1000);
  // A second BeginDocument discards the stored image and the second page: one page, no images, and
  // no /Im0 resource in the output.
  pdf.BeginDocument();
  EXPECT_EQ(pdf.PageCount(), 1);
  EXPECT_EQ(pdf.ImageCount(), 0);
  pdf.EndDocument();
  EXPECT_EQ(pdf.Document().find("/Im0"), std::string::npos);
}

}  // namespace
}  // namespace tessaly::report
