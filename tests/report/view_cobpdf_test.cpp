// "/cobpdf" end to end: the demo shop's report program (GnuCOBOL) writes a report, the
// server runs the real TessalyView on it and the browser gets the PDF.
#include <gtest/gtest.h>

#include "examples/shop_home.hpp"
#include "report/pdf_tools.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace tessaly::test {
namespace {

TEST(CobPdf, TheShopReportArrivesAsAPdfThatReadsBack) {
  ShopServer shop;
  Browser browser(shop.Port());
  const Response a = browser.Get("/cobpdf?ProID=SHOP&prog=custrep");
  ASSERT_EQ(a.status, 200) << a.raw_head << a.body.substr(0, 300);
  EXPECT_EQ(a.Header("content-type"), "application/pdf");
  ASSERT_TRUE(a.body.starts_with("%PDF-1.4")) << a.body.substr(0, 200);

  TempDir dir;
  const fs::path pdf = dir / "answer.pdf";
  WriteFileAtomic(pdf, a.body);
  EXPECT_EQ(RunTool("qpdf --check " + Q(pdf)).status, 0);
  const std::string info = RunTool("pdfinfo " + Q(pdf)).out;
  EXPECT_NE(info.find("597.6 x 842.4"), std::string::npos) << info;  // A4
  const std::string text = RunTool("pdftotext -layout " + Q(pdf) + " -").out;
  for (const char* expected : {"Demo shop - customers", "Credit limit", "Harbour Books Ltd", "Maria Ortega",
                               "Le Petit Atelier", "Page 1", "Customers:"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  // The total of the credit limits, formatted by the report's picture.
  const auto lines = ReadLines(shop.CustomersFile());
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
  const std::string images = RunTool("pdfimages -list " + Q(pdf)).out;
  EXPECT_GE(Count(images, "image"), 3u) << images;

  // The work files are gone once the answer left, and no PDF is left anywhere in the
  // home: not in the documents, not in the private report folder.
  EXPECT_TRUE(fs::is_empty(shop.Folders().work));
  EXPECT_TRUE(fs::is_empty(shop.Folders().reports));
  for (const auto& e : fs::recursive_directory_iterator(shop.Home()))
    EXPECT_FALSE(e.is_regular_file() && e.path().extension() == ".pdf" &&
                 !e.path().string().starts_with((shop.Home() / "cobol").string()))
        << e.path();
}

// Reports were once named by the time they were made and kept under the documents: a
// visitor fetched other people's reports by guessing the time. Now nothing of a report
// stays where a request can name it.
TEST(CobPdf, NoReportCanBeFetchedByGuessingItsName) {
  ShopServer shop;
  Browser browser(shop.Port());
  const auto before = std::chrono::system_clock::now();
  const Response a = browser.Get("/cobpdf?ProID=SHOP&prog=custrep");
  const auto after = std::chrono::system_clock::now();
  ASSERT_EQ(a.status, 200);
  ASSERT_TRUE(a.body.starts_with("%PDF-1.4"));
  // Every hundredth of a second the report could have been named by.
  int guesses = 0;
  for (auto t = before - std::chrono::seconds(1); t <= after + std::chrono::seconds(1); t += std::chrono::seconds(1)) {
    const std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    for (int cc = 0; cc < 100; ++cc) {
      char name[32];
      std::snprintf(name, sizeof name, "/%02d%02d%02d%02d.pdf", tm.tm_hour, tm.tm_min, tm.tm_sec, cc);
      const Response guess = Exchange(shop.Port(), "GET", name);
      EXPECT_EQ(guess.status, 404) << name;
      EXPECT_FALSE(guess.body.starts_with("%PDF")) << name;
      ++guesses;
    }
  }
  EXPECT_GE(guesses, 300);
  // A second report is a report of its own, and the first is not kept for it.
  const Response again = browser.Get("/cobpdf?ProID=SHOP&prog=custrep");
  EXPECT_EQ(again.status, 200);
  EXPECT_TRUE(again.body.starts_with("%PDF-1.4"));
  EXPECT_TRUE(fs::is_empty(shop.Folders().reports));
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
    std::string data = ReadFile(shop.CustomersFile());
    data += CustomerLine("C0901", "<b>Ana & \"Bo\"</b>") + "\n";
    data += CustomerLine("C0902", "<INCLUDE '/etc/passwd'>") + "\n";
    data += CustomerLine("C0903", "<NEWPAGE><FONT SIZE=90>x") + "\n";
    data += CustomerLine("C0904", "<IMG SRC='/etc/passwd'>y<<z") + "\n";
    // Names in UTF-8, as the browser sends them and the program stores them (30 bytes
    // a field): accented letters, and Chinese beyond what the standard fonts hold.
    data += CustomerLine("C0905", "J\u00f6rg M\u00fcller-Stra\u00dfe") + "\n";
    data += CustomerLine("C0906", "\u738b\u5c0f\u660e") + "\n";
    WriteFileAtomic(shop.CustomersFile(), data);
  }
  Browser browser(shop.Port());
  const Response a = browser.Get("/cobpdf?ProID=SHOP&prog=custrep");
  ASSERT_EQ(a.status, 200) << a.raw_head << a.body.substr(0, 300);
  ASSERT_TRUE(a.body.starts_with("%PDF")) << a.body.substr(0, 200);
  TempDir dir;
  const fs::path pdf = dir / "answer.pdf";
  WriteFileAtomic(pdf, a.body);
  const std::string text = RunTool("pdftotext -layout " + Q(pdf) + " -").out;
  for (const char* name : {"<b>Ana & \"Bo\"</b>", "<INCLUDE '/etc/passwd'>", "<NEWPAGE><FONT SIZE=90>x",
                           "<IMG SRC='/etc/passwd'>y<<z", "Harbour Books Ltd", "J\u00f6rg M\u00fcller-Stra\u00dfe",
                           "\u738b\u5c0f\u660e"})
    EXPECT_NE(text.find(name), std::string::npos) << name << "\n" << text;
  EXPECT_EQ(text.find("root:"), std::string::npos) << text;
}

}  // namespace
}  // namespace tessaly::test
