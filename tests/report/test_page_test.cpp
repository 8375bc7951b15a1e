// One page holding every drawing object of the page object, compared loosely (page
// count, words and their positions) with the page kept in fixtures/test_page.pdf.
// TESSALY_UPDATE_FIXTURES=1 rewrites the fixture after a deliberate change.
#include "report/pdf_print_object.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "common/files.hpp"
#include "report/number_picture.hpp"
#include "report/pdf_tools.hpp"
#include "report/pictures/barcode.hpp"
#include "report/pictures/chart.hpp"
#include "report/pictures/qr_code.hpp"
#include "support/temp_dir.hpp"

namespace tessaly::report {
namespace {

using test::Q;
using test::RunTool;

// Red rises from 0 toward 255 across the width and green down the height, with blue fixed; integer
// division means a 120-pixel row gives red 255*60/120 = 127 at x = 60, and w and h must be above
// zero.
TRasterImage Gradient(int w, int h) {
  TRasterImage img(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      std::uint8_t* p = img.Pixel(x, y);
      p[0] = static_cast<std::uint8_t>(255 * x / w);
      p[1] = static_cast<std::uint8_t>(255 * y / h);
      p[2] = 160;
    }
  return img;
}

// Every kind of drawing goes onto one Letter page before Finish writes the file; the fixed
// creation time keeps two builds of the page from differing by the clock.
void BuildTestPage(const std::filesystem::path& file) {
  TPDFPrintObject p(0, true);
  p.File().creation_time = 1700000000;
  p.SetFileName(file.string());
  p.SetPageSize(kPaperLetter, false);
  p.SetLimits(720, 11520);
  p.SetBodyLimits(1.2, 9.9);

  TRpFontDesc title;
  title.size = 16;
  title.bold = true;
  title.color = {0, 0, 128};
  TRpFontDesc small;
  small.size = 8;
  p.SetHeaderBox(TRpRegionBox{true, 1, false, {230, 230, 240}, {0, 0, 128}, 0.5, 0.5, 8.0, 1.05});
  p.SetHeaderEntry(1, "Tessaly test page", title, kAlignCenter, 0.6);
  p.SetHeaderEntry(2, "Fixture ", small, kAlignRight, 0.9);
  p.SetFooterBox(TRpRegionBox{true, 1, true, kBlack, {120, 120, 120}, 0.5, 10.0, 8.0, 10.45});
  p.SetFooterEntry(1, " Footer text ", small, kAlignLeft, 10.1);
  // The page number line is placed at 10.15 in, which the test later checks as the word "Page"
  // lying more than 720 points down the page.
  p.SetPageNumberLine("Page %2d   ", kAlignRight, small, 10.15, 0);
  TRpFontDesc mark;
  mark.size = 60;
  mark.color = {200, 0, 0};
  p.SetWatermark("SAMPLE", kWatermarkBackward, "", true, 8, mark);
  // The header, footer, page number and watermark settings are all made before Start, and the
  // watermark is drawn right after it, before any body text.
  p.Start();
  p.DrawWatermark();

  TRpFontDesc f;
  p.SetFont(f);
  // The x of 1.0 in here is what the test later checks as "Plain" starting at 72 points.
  p.WriteText("Plain text at one inch", -2, 1.0);
  // Each style is switched on and the one before switched off, so every following word carries a
  // single style.
  f.bold = true;
  p.SetFont(f);
  p.WriteText("bold", -1, 1.0);
  f.bold = false;
  f.italic = true;
  p.SetFont(f);
  p.WriteText(" italic", -2, -1);
  f.italic = false;
  f.underline = true;
  p.SetFont(f);
  p.WriteText(" underlined", -2, -1);
  f.underline = false;
  f.strike_out = true;
  f.color = {0, 128, 0};
  p.SetFont(f);
  p.WriteText(" struck", -2, -1);
  TRpFontDesc courier;
  courier.name = "Courier";
  p.SetFont(courier);
  p.WriteText("Courier 0123456789", -1, 1.0);
  TRpFontDesc times;
  times.name = "Times New Roman";
  times.size = 12;
  p.SetFont(times);
  p.WriteText("Times Roman 12 points", -1, 1.0);
  // An empty description puts the font back to its defaults after Times.
  p.SetFont(TRpFontDesc{});
  p.WriteCentered("Centred line", -1);
  p.WriteRight("Right aligned line", -1);
  p.NextLine();
  p.WriteText("Amount:", -2, 4.0);
  // The picture turns 1234.5 into "1,234.50", right-aligned in a 1.0 in width that starts at 5.0
  // in, so its right edge lands at 5.0 + 1.0 = 6.0 in (432 points), the anchor the test checks.
  p.WriteInWidth(FormatNumberPicture(1234.5, "###,##0.00"), kAlignRight, 1.0, 5.0);
  p.SetAngle(450);
  p.WriteText("Rotated text", 4.3, 6.6);
  // The angle is set back at once so every later line is drawn level.
  p.SetAngle(0);

  p.WriteMemo("A memo is broken into lines at its blanks so that every line fits the width "
              "between its left and right edges.\r\nA line end starts a new line.",
              true, false, false, 3.0, 3.5, 1.0);

  p.DrawLine(0.5, 4.6, 8.0, 4.6, 2, {0, 0, 200});
  p.DrawBox(1.0, 4.8, 2.5, 5.5, 1, kBlack);
  p.DrawFilledBox(2.8, 4.8, 4.3, 5.5, 2, {128, 0, 0}, {255, 230, 180});
  p.DrawRoundBox(4.6, 4.8, 6.1, 5.5, 0.3, 1, {0, 100, 0}, {210, 255, 210});
  p.DrawRoundBox(6.4, 4.8, 7.9, 5.5, 0.2, 3, {80, 80, 80}, kWhite);

  // Three columns are defined, their boxed titles written, and then one data row is written at 6.0
  // in.
  p.SetColumn(1, 1.5, 1.0);
  p.SetColumn(2, 2.5, 2.5);
  p.SetColumn(3, 1.5, 5.0);
  p.WriteColumnBoxed(1, {220, 220, 220}, kAlignLeft, 1, "Code", 5.95, 0, 5.8, 0);
  p.WriteColumnBoxed(1, {220, 220, 220}, kAlignCenter, 2, "Name", 5.95, 0, 5.8, 0);
  p.WriteColumnBoxed(1, {220, 220, 220}, kAlignRight, 3, "Amount", 5.95, 0, 5.8, 0);
  p.SetY(6.0);
  p.WriteColumn(1, "A-100", kAlignLeft);
  p.WriteColumn(2, "Widget", kAlignCenter);
  p.WriteColumn(3, "12.50", kAlignRight);

  // Five pictures are drawn in all (gradient, barcode, QR code, bar chart, pie chart), which is
  // the 5 that the pdfimages listing check counts.
  p.DrawPicture(Gradient(120, 60), 0.625, 1.25, 6.4, 1.0);
  TPictureResult barcode = MakeBarcode({"TESSALY-128", "CODE128B", 2.5, 0.6, 0});
  ASSERT_TRUE(barcode.Ok()) << barcode.error;
  p.DrawPicture(barcode.image, 0.6, 2.5, 6.4, 2.6);
  TPictureResult qr = MakeQrCode({"https://example.org/tessaly", "AUTO", 1.0, 1.0});
  ASSERT_TRUE(qr.Ok()) << qr.error;
  p.DrawPicture(qr.image, 1.0, 1.0, 6.4, 5.5);
  TRpChart chart;
  // One chart object serves both charts: Start begins a new one after Finish, the bars getting two
  // named series of three values and the pie a single unnamed series.
  chart.Start("BAR", 3.0, 2.0);
  chart.SetTitle("Sales");
  chart.AddSerie("2025");
  for (double v : {3.0, 5.0, 2.0}) chart.AddValue(v);
  chart.AddSerie("2026");
  for (double v : {4.0, 1.0, 6.0}) chart.AddValue(v);
  TChartPictures bars = chart.Finish();
  p.DrawPicture(bars.chart, 2.0, 3.0, 7.6, 1.0);
  chart.Start("PIE", 2.5, 2.0);
  for (double v : {1.0, 2.0, 3.0}) chart.AddValue(v);
  TChartPictures pie = chart.Finish();
  p.DrawPicture(pie.chart, 2.0, 2.5, 7.6, 4.5);
  p.Finish();
}

bool NearWord(const test::BoxWord& a, const test::BoxWord& b) {
  return a.text == b.text && a.page == b.page && std::abs(a.x_min - b.x_min) < 1.5 &&
         std::abs(a.y_min - b.y_min) < 1.5 && std::abs(a.x_max - b.x_max) < 1.5;
}

TEST(TestPage, MatchesTheFixtureLoosely) {
  test::TempDir dir;
  const auto fresh = dir / "test_page.pdf";
  BuildTestPage(fresh);
  const std::filesystem::path fixture = std::filesystem::path(TESSALY_SOURCE_DIR) / "tests/report/fixtures/test_page.pdf";
  // With the variable set, the fixture is overwritten by the fresh page before the comparison, so
  // the word checks then compare the page with itself.
  if (std::getenv("TESSALY_UPDATE_FIXTURES")) std::filesystem::copy_file(fresh, fixture, std::filesystem::copy_options::overwrite_existing);

  auto check = RunTool("qpdf --check " + Q(fresh));
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_NE(RunTool("pdfinfo " + Q(fresh)).out.find("Pages:           1\n"), std::string::npos);
  auto images = RunTool("pdfimages -list " + Q(fresh)).out;
  // The listing has two heading lines and one line for each of the five pictures.
  EXPECT_EQ(std::count(images.begin(), images.end(), '\n'), 2 + 5) << images;

  const auto got = test::BboxWords(fresh);
  const auto want = test::BboxWords(fixture);
  // A missing fixture stops the test here, before every word is reported as vanished.
  ASSERT_FALSE(want.empty()) << "fixture missing: " << fixture;
  // Equal counts plus a near match for each fixture word keep words from being added as well as
  // lost.
  EXPECT_EQ(got.size(), want.size());
  for (const auto& w : want) {
    bool found = std::any_of(got.begin(), got.end(), [&](const test::BoxWord& g) { return NearWord(g, w); });
    EXPECT_TRUE(found) << "word '" << w.text << "' at " << w.x_min << "," << w.y_min << " moved or vanished";
  }
  // Anchors that hold by construction, whatever the fixture says.
  auto find = [&](std::string_view text) {
    // The first word with that text is taken; when none exists, a failure is recorded and an empty
    // word returned so the remaining checks still run.
    for (const auto& w : got)
      if (w.text == text) return w;
    ADD_FAILURE() << "no word " << text;
    return test::BoxWord{};
  };
  EXPECT_NEAR(find("1,234.50").x_max, 6.0 * 72, 1.5) << "number picture right-aligned in its width";
  EXPECT_NEAR(find("Plain").x_min, 72, 1);
  const auto page_word = find("Page");
  // 10.0 in is 720 points, and the footer line sits below it.
  EXPECT_GT(page_word.y_min, 10.0 * 72);
}

}  // namespace
}  // namespace tessaly::report
