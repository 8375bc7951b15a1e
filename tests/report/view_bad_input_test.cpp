// Bad report files: the generator ends, writes a valid PDF and keeps what it could read.
#include <gtest/gtest.h>

#include <fstream>

#include "report/pdf_tools.hpp"
#include "report/view_parser.hpp"
#include "support/temp_dir.hpp"

namespace tessaly::report {
namespace {

namespace fs = std::filesystem;
using test::Q;
using test::RunTool;

// Binary mode writes "\r\n" and raw bytes such as NUL exactly as given; the temporary stream is
// flushed and closed at the end of the statement.
void Write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

struct Result {
  int pages = 0;
  std::string text;
};

// The report is written as bad.lis in the test's folder; the page's file is set and started before
// Process, and Finish comes after, so each case yields bad.pdf whatever Process met.
Result Convert(const test::TempDir& dir, const std::string& report) {
  Write(dir / "bad.lis", report);
  TViewParser parser(0, false);
  parser.ReportFile = dir / "bad.lis";
  parser.ProgramDir = dir.Path();
  parser.Allowed.Add(dir.Path());  // the test's folder stands for the project's
  parser.Page().SetFileName((dir / "bad.pdf").string());
  parser.Page().Start();
  parser.Process();
  parser.Finish();
  Result r;
  // The structure check is inside the helper, so every case and every test using Convert also
  // checks that the PDF is sound.
  EXPECT_EQ(RunTool("qpdf --check " + Q(dir / "bad.pdf")).status, 0);
  const std::string info = RunTool("pdfinfo " + Q(dir / "bad.pdf")).out;
  const auto at = info.find("Pages:");
  // Six characters skip "Pages:" and stoi passes over the spaces after it; with no such line pages
  // stays 0, which the callers' page checks reject.
  if (at != std::string::npos) r.pages = std::stoi(info.substr(at + 6));
  // The "-" sends the text to standard output, where RunTool captures it.
  r.text = RunTool("pdftotext -layout " + Q(dir / "bad.pdf") + " -").out;
  return r;
}

// n copies of s joined; n of zero or less gives an empty string.
std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(ViewBadInput, EveryBadReportStillGivesADocument) {
  struct Case {
    const char* name;
    std::string report;
    const char* survivor;  // text printed after the bad part
  };
  // The binary case is built with an explicit length of 32 so the embedded NUL byte is kept; 32
  // bytes end right after "survivor", dropping its final line end.
  const std::vector<Case> cases = {
      {"unterminated tag", "<DETAIL>\r\n<PRINT \"x\" LEFT=1\r\nsurvivor\r\n", "survivor"},
      {"unterminated quote", "<DETAIL>\r\n<FONT NAME=\"Courier SIZE=12>\r\nsurvivor\r\n", "survivor"},
      {"more than 150 tokens", "<DETAIL>\r\n<PRINT \"t\"" + Repeat(" LEFT=1", 200) + ">\r\nsurvivor\r\n", "survivor"},
      {"more than 60 columns",
       "<DETAIL>\r\n" + Repeat("<DEFCOL 61 WIDTH=1><DEFCOL 0><DEFCOL 999999999999>", 3) +
           "<COL 70>x<COL -1>y<COL 99999999999>z\r\nsurvivor\r\n",
       "survivor"},
      {"sixty columns in a row",
       [] {
         // Every column's LEFT of "+0" places it right after the one before, and the detail line
         // then fills all sixty columns in one row.
         std::string r = "<PAGE>\r\n";
         for (int i = 1; i <= 60; ++i) r += "<DEFCOL " + std::to_string(i) + " LEFT=\"+0\" SIZE=2 AUTOLINE>\r\n";
         r += "<DETAIL>\r\n";
         for (int i = 1; i <= 60; ++i) r += "<COL " + std::to_string(i) + ">c" + std::to_string(i);
         return r + "\r\nsurvivor\r\n";
       }(),
       "survivor"},
      {"band never closed", "<DETAIL>\r\nsurvivor\r\n<BAND B>\r\nlost in the band\r\n", "survivor"},
      {"band printing itself", "<BAND B>\r\n<PRINT B>\r\n<PRINT B>\r\n<PRINT B>\r\n</BAND>\r\n<DETAIL>\r\n<PRINT B>\r\nsurvivor\r\n", "survivor"},
      {"header band starting pages",
       "<PAGE>\r\n<BAND X>\r\n<NEWPAGE>\r\n<NEWPAGE>\r\nx\r\n</BAND>\r\n<EVENT AFTERNEWPAGE>\r\n<NEWPAGE>\r\n<PRINT X>\r\n"
       "</EVENT>\r\n<HEADER>\r\n<PRINT X>\r\n</HEADER>\r\n<DETAIL>\r\n<NEWPAGE>\r\n<NEWPAGE>\r\nsurvivor\r\n",
       "survivor"},
      {"group never closed", "<PAGE>\r\n<DETAIL>\r\n<GROUP>\r\nsurvivor\r\n", "survivor"},
      {"memo never closed", "<PAGE>\r\n<DETAIL>\r\n<MEMO TOP=\"+0\" WIDTH=3>\r\nsurvivor\r\n", "survivor"},
      {"unfinished functions", "<DETAIL>\r\n$DATE(dd $TIME( $PAGE( 100% %X $\r\nsurvivor\r\n", "survivor"},
      {"absurd numbers",
       "<SET UNITS=MM>\r\n<MARGIN LEFT=100000 RIGHT=-5 TOP=1e308 BOTTOM=99999999>\r\n<FONT SIZE=99999>\r\n"
       "<FONT SIZE=10>\r\n<DETAIL>\r\n<DRAW BOX TOP=-1e30 LEFT=1e30 WIDTH=\"-1e30\" BORDER=99999999>\r\n"
       "<CHECK FREESPACE LINES=1e12>\r\n<SET Y=\"+1e30\">\r\n<MARGIN LEFT=10 RIGHT=10 TOP=10 BOTTOM=10>\r\n"
       "survivor\r\n",
       "survivor"},
      {"huge pictures asked for",
       "<PAGE>\r\n<DETAIL>\r\n<QRCODE VALUE=x WIDTH=100000 HEIGHT=100000>\r\n"
       "<BARCODE TYPE=CODE39 VALUE=ABC WIDTH=100000 HEIGHT=100000>\r\n"
       "<CHART TYPE=PIE WIDTH=100000 HEIGHT=100000 VALUE=-1>\r\n</CHART>\r\n"
       "<BARCODE TYPE=CODEEAN13 VALUE=NOTDIGITS WIDTH=2 HEIGHT=1>\r\nsurvivor\r\n",
       "survivor"},
      {"binary garbage", std::string("<DETAIL>\r\n\x00\xff<\x01>\x80\"'<<>>\r\nsurvivor\r\n", 32), "survivor"},
  };
  // Each case gets a new folder, so no case's output or included files are seen by another.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const Result r = Convert(dir, c.report);
    EXPECT_GE(r.pages, 1);
    // On failure, only the first 400 characters of the text are shown.
    EXPECT_NE(r.text.find(c.survivor), std::string::npos) << r.text.substr(0, 400);
  }
}

TEST(ViewBadInput, IncludeOfItselfEnds) {
  test::TempDir dir;
  const Result r = Convert(dir, "<DETAIL>\r\nloop\r\n<INCLUDE \"bad.lis\">\r\n");
  // The report and its one included copy; the copy does not include itself again.
  std::size_t count = 0;
  // The search restarts one character past each hit, counting every "loop" in the text.
  for (std::size_t at = 0; (at = r.text.find("loop", at)) != std::string::npos; ++at) ++count;
  EXPECT_EQ(count, 2u);
}

// The picture is a BMP file header of 14 bytes plus a 40-byte info header and no pixels; 40000 x
// 40000 at 3 bytes a pixel claims 4.8e9 bytes.
TEST(ViewBadInput, PictureClaimingGigabytesIsSkipped) {
  test::TempDir dir;
  // A BMP header claiming 40000 x 40000 pixels at 24 bits, with no pixel data.
  std::string bmp = "BM";
  // The fields are written little-endian, the way BMP stores them.
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bmp += static_cast<char>((v >> (8 * i)) & 0xff);
  };
  auto u16 = [&](std::uint16_t v) {
    bmp += static_cast<char>(v & 0xff);
    bmp += static_cast<char>(v >> 8);
  };
  // The fields are, in order: file size, reserved, pixel data offset 54 (14 + 40), info header
  // size 40, width, height, planes 1, 24 bits, no compression, image size, two resolutions, and
  // zero colour counts.
  u32(0x7fffffff);
  u32(0);
  u32(54);
  u32(40);
  u32(40000);
  u32(40000);
  u16(1);
  u16(24);
  u32(0);
  u32(0x7fffffff);
  u32(2835);
  u32(2835);
  u32(0);
  u32(0);
  Write(dir / "huge.bmp", bmp);
  const Result r = Convert(dir, "<PAGE>\r\n<DETAIL>\r\n<IMG SRC=\"huge.bmp\">\r\nsurvivor\r\n");
  // Exactly one page: the skipped picture must neither start pages nor end the report.
  EXPECT_EQ(r.pages, 1);
  EXPECT_NE(r.text.find("survivor"), std::string::npos);
}

TEST(ViewBadInput, HundredThousandLineReport) {
  test::TempDir dir;
  std::string report = "<PAGE>\r\n<FOOTER>\r\n$PAGE(Page)\r\n</FOOTER>\r\n<DETAIL>\r\n";
  report.reserve(3'000'000);
  for (int i = 1; i <= 100'000; ++i) report += "line " + std::to_string(i) + "\r\n";
  const Result r = Convert(dir, report);
  // Letter, half-inch margins, a footer line: 50 to 70 lines a page.
  EXPECT_GT(r.pages, 1400);
  // 100000 / 70 is about 1429 and 100000 / 50 is 2000, which gives these bounds.
  EXPECT_LT(r.pages, 2000);
  // The last line must be printed, so nothing is lost at the end.
  EXPECT_NE(r.text.find("line 100000"), std::string::npos);
}

}  // namespace
}  // namespace tessaly::report
