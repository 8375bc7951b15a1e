// Barcodes and QR codes placed in a real PDF by the page object, rendered by pdftoppm
// and read back by zbarimg: what a scanner pointed at the printed report would see.

#include "report/pictures/barcode.hpp"

#include <algorithm>
#include <sstream>

#include <gtest/gtest.h>

#include "report/pdf_print_object.hpp"
#include "report/pdf_tools.hpp"
#include "report/pictures/chart.hpp"
#include "report/pictures/qr_code.hpp"
#include "support/temp_dir.hpp"

namespace tessaly::report {
namespace {

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(BarcodePdfTest, SymbolsOnAPdfPageScanBack) {
  test::TempDir dir;
  const auto pdf = dir / "symbols.pdf";
  const TPictureResult ean = MakeBarcode({"400638133393", "CODEEAN13", 2.5, 0.8, 0});
  const TPictureResult code128 = MakeBarcode({"Tessaly-128", "CODE128B", 3, 0.6, 90});
  const TPictureResult qr = MakeQrCode({"Invoice 2024/117\nTotal 1.234,50", "UTF8BOM", 1.2, 1.2});
  ASSERT_TRUE(ean.Ok() && code128.Ok() && qr.Ok());
  TRpChart chart;
  chart.Start("BAR", 3, 2);
  chart.AddSerie("one");
  for (double v : {3.0, 5.0, 4.0}) chart.AddValue(v);
  chart.AddSerie("two");
  for (double v : {1.0, 2.0, 6.0}) chart.AddValue(v);
  const TChartPictures bars = chart.Finish();
  {
    TPDFPrintObject page;
    page.SetFileName(pdf.string());
    page.Start();
    // Each picture is stretched into its rectangle, as a report places it.
    EXPECT_GE(page.DrawPicture(ean.image, 0.8, 2.5, 1.0, 1.0), 0);
    EXPECT_GE(page.DrawPicture(code128.image, 3.0, 0.6, 1.0, 5.0), 0);
    EXPECT_GE(page.DrawPicture(qr.image, 1.2, 1.2, 2.5, 1.0), 0);
    EXPECT_GE(page.DrawPicture(bars.chart, 2.0, 3.0, 5.0, 1.0), 0);
    page.Finish();
  }
  ASSERT_EQ(test::RunTool("qpdf --check " + test::Q(pdf)).status, 0);
  ASSERT_EQ(test::RunTool("pdftoppm -r 300 -png -singlefile " + test::Q(pdf) + " " + test::Q(dir / "page")).status, 0);
  const std::string scanned = test::RunTool("zbarimg -q --nodbus " + test::Q(dir / "page.png")).out;
  // zbarimg prints one symbol a line; the QR text's own line break splits it in two.
  const std::vector<std::string> expected{"CODE-128:Tessaly-128", "EAN-13:4006381333931",
                                          "QR-Code:Invoice 2024/117", "Total 1.234,50"};
  const std::vector<std::string> found = LinesOf(scanned);
  EXPECT_EQ(found, expected) << scanned;

  // The chart came through in colour where its tallest bar stands.
  const test::GrayPage grey = test::RenderGray(pdf, 1, 72, dir.Path());
  ASSERT_GT(grey.width, 0);
  int dark = 0;
  for (int y = 5 * 72; y < 7 * 72; ++y)
    for (int x = 72; x < 4 * 72; ++x) dark += grey.at(x, y) < 200;
  EXPECT_GT(dark, 1000);
}

}  // namespace
}  // namespace tessaly::report
