// "/cobpdf" end to end: the demo shop's report program (GnuCOBOL) writes a report, the
// server runs the real TessalyView on it and the browser gets the PDF.
#include <gtest/gtest.h>

#include "examples/shop_home.hpp"
#include "report/pdf_tools.hpp"

namespace tessaly::test {
namespace {

TEST(CobPdf, TheShopReportArrivesAsAPdfThatReadsBack) {
  ShopServer shop;
  Browser browser(shop.port());
  const Answer a = browser.Get("/cobpdf?ProID=SHOP&prog=custrep");
  ASSERT_EQ(a.status, 200) << a.raw_head << a.body.substr(0, 300);
  EXPECT_EQ(a.header("content-type"), "application/pdf");
  ASSERT_TRUE(a.body.starts_with("%PDF-1.4")) << a.body.substr(0, 200);

  TempDir dir;
  const fs::path pdf = dir / "answer.pdf";
  write_file_atomic(pdf, a.body);
  EXPECT_EQ(run_tool("qpdf --check " + q(pdf)).status, 0);
  const std::string info = run_tool("pdfinfo " + q(pdf)).out;
  EXPECT_NE(info.find("597.6 x 842.4"), std::string::npos) << info;  // A4
  const std::string text = run_tool("pdftotext -layout " + q(pdf) + " -").out;
  for (const char* expected : {"Demo shop - customers", "Credit limit", "Harbour Books Ltd", "Maria Ortega",
                               "Le Petit Atelier", "Page 1", "Customers:"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  // The total of the credit limits, formatted by the report's picture.
  const auto lines = read_lines(shop.customers());
  ASSERT_TRUE(lines.has_value());
  long long cents = 0;
  for (const std::string& line : *lines)
    if (line.size() >= 49) cents += std::stoll(line.substr(40, 9));
  char total[64];
  std::snprintf(total, sizeof total, "%lld.%02lld", cents / 100, cents % 100);
  std::string grouped = total;
  for (int at = static_cast<int>(grouped.find('.')) - 3; at > 0; at -= 3) grouped.insert(static_cast<std::size_t>(at), ",");
  EXPECT_NE(text.find(grouped), std::string::npos) << grouped << "\n" << text;
  // Barcode, QR code and chart are pictures on the page.
  const std::string images = run_tool("pdfimages -list " + q(pdf)).out;
  EXPECT_GE(Count(images, "image"), 3u) << images;

  // The work files are gone once the answer left.
  EXPECT_TRUE(fs::is_empty(shop.temp()) || [&] {
    for (const auto& e : fs::directory_iterator(shop.temp()))
      if (!e.path().filename().string().starts_with("sess_")) return false;
    return true;
  }());
}

/** A line of the shop's customer file: id, name, city, category, active, limit in
 *  cents, e-mail, notes, each padded to its field. */
std::string CustomerLine(const std::string& id, const std::string& name, const std::string& email = "",
                         const std::string& notes = "") {
  auto pad = [](std::string s, std::size_t n) {
    s.resize(n, ' ');
    return s;
  };
  return pad(id, 5) + pad(name, 30) + "LISRY000010000" + pad(email, 40) + pad(notes, 60);
}

// Names are what users typed: the report prints them as written, and a name that is a
// report command does nothing (the demo writes them through CGW-TEXT-ESCAPE).
TEST(CobPdf, CustomerNamesPrintAsWrittenAndFormNoCommand) {
  ShopServer shop;
  {
    std::string data = read_file(shop.customers());
    data += CustomerLine("C0901", "<b>Ana & \"Bo\"</b>") + "\n";
    data += CustomerLine("C0902", "<INCLUDE '/etc/passwd'>") + "\n";
    data += CustomerLine("C0903", "<NEWPAGE><FONT SIZE=90>x") + "\n";
    data += CustomerLine("C0904", "<IMG SRC='/etc/passwd'>y<<z") + "\n";
    write_file_atomic(shop.customers(), data);
  }
  Browser browser(shop.port());
  const Answer a = browser.Get("/cobpdf?ProID=SHOP&prog=custrep");
  ASSERT_EQ(a.status, 200) << a.raw_head << a.body.substr(0, 300);
  ASSERT_TRUE(a.body.starts_with("%PDF")) << a.body.substr(0, 200);
  TempDir dir;
  const fs::path pdf = dir / "answer.pdf";
  write_file_atomic(pdf, a.body);
  const std::string text = run_tool("pdftotext -layout " + q(pdf) + " -").out;
  for (const char* name : {"<b>Ana & \"Bo\"</b>", "<INCLUDE '/etc/passwd'>", "<NEWPAGE><FONT SIZE=90>x",
                           "<IMG SRC='/etc/passwd'>y<<z", "Harbour Books Ltd"})
    EXPECT_NE(text.find(name), std::string::npos) << name << "\n" << text;
  EXPECT_EQ(text.find("root:"), std::string::npos) << text;
}

}  // namespace
}  // namespace tessaly::test
