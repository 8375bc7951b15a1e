#include "report/pictures/barcode.hpp"

#include <gtest/gtest.h>

#include "report/pictures/zbar_support.hpp"
#include "support/temp_dir.hpp"

namespace tessaly::report {
namespace {

using namespace tessaly::test::pictures;

// Widths of the dark and light runs along the middle row, in modules.
std::vector<int> Runs(const TRasterImage& img, int module) {
  std::vector<int> out;
  const int y = img.height / 2;
  bool dark = img.Pixel(0, y)[0] < 128;
  int n = 0;
  for (int x = 0; x < img.width; ++x) {
    const bool d = img.Pixel(x, y)[0] < 128;
    if (d != dark) out.push_back(n / module), n = 0, dark = d;
    ++n;
  }
  out.push_back(n / module);
  return out;
}

// Pixels of the narrowest run along the middle row: one module.
int ModuleOf(const TRasterImage& img) {
  int narrow = img.width, n = 0;
  const int y = img.height / 2;
  for (int x = 1; x <= img.width; ++x) {
    ++n;
    if (x == img.width || (img.Pixel(x, y)[0] < 128) != (img.Pixel(x - 1, y)[0] < 128)) narrow = std::min(narrow, n), n = 0;
  }
  return narrow;
}

// Decodes 2 of 5 digits from alternating bar/space runs: `step` runs per element
// (2 for Industrial, whose spaces carry nothing; 1 for Matrix, where bars and spaces
// both count), five elements per digit, two of them wide.
std::string Decode2of5(const std::vector<int>& r, std::size_t first, std::size_t step, std::size_t per_digit_runs) {
  static const char* kPatterns[10] = {"nnwwn", "wnnnw", "nwnnw", "wwnnn", "nnwnw",
                                      "wnwnn", "nwwnn", "nnnww", "wnnwn", "nwnwn"};
  std::string digits;
  for (std::size_t at = first; at + per_digit_runs <= r.size(); at += per_digit_runs) {
    std::string pattern;
    for (std::size_t e = 0; e < 5; ++e) pattern += r[at + e * step] > 1 ? 'w' : 'n';
    int d = -1;
    for (int i = 0; i < 10; ++i)
      if (pattern == kPatterns[i]) d = i;
    if (d < 0) break;
    digits += static_cast<char>('0' + d);
  }
  return digits;
}

struct ScanRow {
  const char* type;
  const char* value;
  const char* zbar_options;
  const char* expected;  // zbarimg's "TYPE:data"
};

TEST(BarcodeTest, SymbolsScanBackToTheirValues) {
  const ScanRow rows[] = {
      {"CODEEAN13", "400638133393", "", "EAN-13:4006381333931"},  // check digit computed
      {"CODEEAN13", "4006381333930", "", "EAN-13:4006381333931"},  // and replaces a given one
      {"", "590123412345", "", "EAN-13:5901234123457"},            // EAN-13 is the default
      {"NOSUCHTYPE", "590123412345", "", "EAN-13:5901234123457"},
      {"CODEEAN8", "9638507", "", "EAN-8:96385074"},
      {"CODEEAN8", "96385074", "", "EAN-8:96385074"},
      {"CODEUPCA", "03600029145", "-Supca.enable", "UPC-A:036000291452"},
      {"CODEUPCE0", "123456", "-Supce.enable", "UPC-E:01234565"},
      {"CODE39", "TESSALY-39", "", "CODE-39:TESSALY-39"},
      {"CODE39EXTENDED", "Mixed case", "", "CODE-39:M+I+X+E+D +C+A+S+E"},
      {"CODE93", "CODE 93", "", "CODE-93:CODE 93"},
      {"CODE93EXTENDED", "Code 93", "", "CODE-93:Code 93"},
      {"CODE128A", "ABC-123", "", "CODE-128:ABC-123"},
      {"CODE128B", "Tessaly 128", "", "CODE-128:Tessaly 128"},
      {"CODE128C", "12345678", "", "CODE-128:12345678"},
      {"CODE25INTERLEAVED", "1234567890", "", "I2/5:1234567890"},
      {"CODECODABAR", "A40156B", "-Scodabar.enable", "Codabar:A40156B"},
      {"CODECODABAR", "40156", "-Scodabar.enable", "Codabar:A40156A"},
      {"CODEEAN128A", "(01)09501101530003", "", "CODE-128:0109501101530003"},
      {"CODEEAN128C", "[10]ABC123", "", "CODE-128:10ABC123"},
  };
  test::TempDir dir;
  int n = 0;
  for (const ScanRow& row : rows) {
    SCOPED_TRACE(std::string(row.type) + " " + row.value);
    const TPictureResult r = MakeBarcode({row.value, row.type, 3.0, 1.0, 0});
    ASSERT_TRUE(r.Ok()) << r.error;
    const auto png = dir / ("code" + std::to_string(n++) + ".png");
    ASSERT_TRUE(WritePng(r.image, png, 40));
    EXPECT_EQ(ZbarRead(png, row.zbar_options), row.expected);
  }
}

// Every character of set A (controls between two letters, as the value is trimmed),
// every digit pair of set C.
std::string AllOfSetA(bool controls) {
  std::string s = "A";
  for (int c = controls ? 1 : 0x21; c < (controls ? 0x20 : 0x60); ++c) s += static_cast<char>(c);
  return s + "A";
}
std::string AllPairs() {
  std::string s;
  for (int i = 0; i < 100; ++i) s += std::to_string(i / 10) + std::to_string(i % 10);
  return s;
}

TEST(BarcodeTest, Code128SubsetsStayInTheirCodeSet) {
  // Every symbol character is three bars and three spaces (the stop adds a last bar), so
  // the runs give the start character and the number of data characters: one per
  // character in set A, one per digit pair in set C, with no switch to another set.
  const struct {
    const char* type;
    std::string value;
    const char* start;  // widths of the start character
    std::size_t data_characters;
  } rows[] = {
      {"CODE128A", "ABC-123", "211412", 7},
      {"CODE128A", "12345678", "211412", 8},  // digits stay in A, not C
      {"CODE128A", "TAB\tEND", "211412", 7},   // control characters are in A
      {"CODE128A", AllOfSetA(false), "211412", 65},
      {"CODE128A", AllOfSetA(true), "211412", 33},
      {"CODE128C", "12345678", "211232", 4},
      {"CODE128C", "0042", "211232", 2},
      {"CODE128C", AllPairs(), "211232", 100},
  };
  test::TempDir dir;
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.type) + " " + row.value);
    // Wide enough for a few pixels a module, which a scanner needs for 100 characters.
    const TPictureResult r = MakeBarcode({row.value, row.type, 40.0, 1.0, 0});
    ASSERT_TRUE(r.Ok()) << r.error;
    const std::vector<int> runs = Runs(r.image, ModuleOf(r.image));
    std::string start;
    for (std::size_t i = 0; i < 6 && i < runs.size(); ++i) start += static_cast<char>('0' + runs[i]);
    EXPECT_EQ(start, row.start);
    // start + data + check + stop (seven runs)
    EXPECT_EQ(runs.size(), 6 * (row.data_characters + 2) + 7);
    const auto png = dir / ("code128_" + std::to_string(n++) + ".png");
    ASSERT_TRUE(WritePng(r.image, png, 40));
    EXPECT_EQ(ZbarRead(png), "CODE-128:" + row.value);
  }
}

TEST(BarcodeTest, SymbologiesZbarCannotReadHaveTheirStructure) {
  // Industrial 2 of 5: bars only carry the data, narrow spaces between them.
  TPictureResult r = MakeBarcode({"1234", "CODE25INDUSTRIAL", 3, 0.5, 0});
  ASSERT_TRUE(r.Ok()) << r.error;
  EXPECT_EQ(Decode2of5(Runs(r.image, ModuleOf(r.image)), 6, 2, 10), "1234");

  // Matrix 2 of 5: three bars and two spaces per digit (and a separating space),
  // after a six-element start.
  r = MakeBarcode({"98765", "CODE25MATRIX", 3, 0.5, 0});
  ASSERT_TRUE(r.Ok()) << r.error;
  EXPECT_EQ(Decode2of5(Runs(r.image, ModuleOf(r.image)), 6, 1, 6).substr(0, 5), "98765");

  // MSI: every digit is four bits, a bit being bar-space of 1-2 (0) or 2-1 (1) modules.
  r = MakeBarcode({"5029", "CODEMSI", 3, 0.5, 0});
  ASSERT_TRUE(r.Ok()) << r.error;
  std::vector<int> msi = Runs(r.image, ModuleOf(r.image));
  std::string digits;
  for (std::size_t d = 0; d < 4; ++d) {
    int v = 0;
    for (std::size_t b = 0; b < 4; ++b) v = v * 2 + (msi[2 + (d * 4 + b) * 2] == 2 ? 1 : 0);
    digits += static_cast<char>('0' + v);
  }
  EXPECT_EQ(digits, "5029");

  // POSTNET: five bars a digit, two of them tall, framed by tall bars, plus a check digit.
  r = MakeBarcode({"55555", "CODEPOSTNET", 3, 0.5, 0});
  ASSERT_TRUE(r.Ok()) << r.error;
  std::string tall;
  const int top = 1;
  for (int x = 0, in_bar = 0; x < r.image.width; ++x) {
    const bool dark_low = r.image.Pixel(x, r.image.height - 1)[0] < 128;
    if (dark_low && !in_bar) tall += r.image.Pixel(x, top)[0] < 128 ? '1' : '0';
    in_bar = dark_low;
  }
  // 1 frame + 6 digits x 5 + 1 frame; 5 = 01010, check digit of 25 is 5.
  EXPECT_EQ(tall, "1" + std::string("01010") + "01010" + "01010" + "01010" + "01010" + "01010" + "1");

  // UPC-E of number system 1 (zbar reads only system 0): 51 modules, the parities of
  // its digits inverted, so it differs from the system 0 symbol of the same digits.
  const TPictureResult e0 = MakeBarcode({"123456", "CODEUPCE0", 2, 0.5, 0});
  r = MakeBarcode({"123456", "CODEUPCE1", 2, 0.5, 0});
  ASSERT_TRUE(r.Ok() && e0.Ok()) << r.error;
  EXPECT_EQ(r.image.width, 51 * BarcodeModuleWidth(51, 192));
  EXPECT_EQ(e0.image.width, r.image.width);
  EXPECT_NE(e0.image.rgb, r.image.rgb);

  // UPC supplements: 20 and 47 modules.
  for (const auto& [value, type, modules] : {std::tuple{"12", "CODEUPCSUPP2", 20}, std::tuple{"51234", "CODEUPCSUPP5", 47}}) {
    r = MakeBarcode({value, type, 2, 0.5, 0});
    ASSERT_TRUE(r.Ok()) << type << r.error;
    EXPECT_EQ(r.image.width, modules * BarcodeModuleWidth(modules, 192)) << type;
    EXPECT_EQ(r.image.Pixel(0, 10)[0], 0) << type << " starts with a bar";
  }
}

TEST(BarcodeTest, ModuleWidthFillsTheWidthWithoutExceedingIt) {
  const struct {
    const char* name;
    double width;
    int expected_module;
  } rows[] = {
      {"wide", 3.0, 288 / 95},    // EAN-13 has 95 modules
      {"exact", 95 * 2 / 96.0, 2},
      {"too narrow still one pixel", 0.5, 1},
  };
  for (const auto& row : rows) {
    const TPictureResult r = MakeBarcode({"590123412345", "CODEEAN13", row.width, 0.75, 0});
    ASSERT_TRUE(r.Ok()) << row.name << r.error;
    EXPECT_EQ(r.image.width, 95 * row.expected_module) << row.name;
    EXPECT_EQ(r.image.height, 72) << row.name;
  }
  EXPECT_EQ(BarcodeModuleWidth(95, 94), 1);
  EXPECT_EQ(BarcodeModuleWidth(95, 190), 2);
  EXPECT_EQ(BarcodeModuleWidth(95, 284), 2);
  EXPECT_EQ(BarcodeModuleWidth(0, 100), 1);
}

TEST(BarcodeTest, RotationTurnsCounterClockwise) {
  const TPictureResult flat = MakeBarcode({"590123412345", "CODEEAN13", 2, 0.5, 0});
  ASSERT_TRUE(flat.Ok());
  for (int angle : {90, 180, 270, -90, 360}) {
    SCOPED_TRACE(angle);
    const TPictureResult turned = MakeBarcode({"590123412345", "CODEEAN13", 2, 0.5, angle});
    ASSERT_TRUE(turned.Ok());
    const bool quarter = angle == 90 || angle == 270 || angle == -90;
    EXPECT_EQ(turned.image.width, quarter ? flat.image.height : flat.image.width);
    EXPECT_EQ(turned.image.height, quarter ? flat.image.width : flat.image.height);
    // The first module column (a bar) ends up at the bottom after a quarter turn left.
    const int w = flat.image.width;
    const std::uint8_t* want = flat.image.Pixel(w - 3, 5);
    const std::uint8_t* got = angle == 90     ? turned.image.Pixel(5, 2)
                              : angle == 180  ? turned.image.Pixel(2, flat.image.height - 6)
                              : angle == 360  ? turned.image.Pixel(w - 3, 5)
                                              : turned.image.Pixel(flat.image.height - 6, w - 3);
    EXPECT_EQ(got[0], want[0]);
  }
}

TEST(BarcodeTest, RefusedValuesDrawNothingAndSayWhy) {
  const struct {
    const char* type;
    const char* value;
  } rows[] = {
      {"CODEEAN13", "12345"},           {"CODEEAN13", "ABCDEFGHIJKL"}, {"CODEEAN8", "123"},
      {"CODEUPCA", "1234567890123"},    {"CODEUPCE1", "0123456"},     {"CODE25INTERLEAVED", "12AB"},
      {"CODE39", "A_B"},         {"CODE93", "lower"},          {"CODE128A", "lower"},
      {"CODE128C", "123"},              {"CODE128C", "12AB"},         {"CODE128A", "\x7f"},
      {"CODE128A", "caf\xe9"},         {"CODEMSI", "12X"},
      {"CODEUPCSUPP2", "123"},          {"CODEEAN128A", "0109501101530003"},
      {"CODEEAN128B", "(99"},           {"CODEPOSTNET", "ABC"},       {"CODEEAN13", "   "},
  };
  for (const auto& row : rows) {
    const TPictureResult r = MakeBarcode({row.value, row.type, 2, 0.5, 0});
    EXPECT_FALSE(r.Ok()) << row.type << " " << row.value;
    EXPECT_TRUE(r.image.empty()) << row.type << " " << row.value;
    EXPECT_FALSE(r.error.empty()) << row.type << " " << row.value;
  }
  EXPECT_FALSE(MakeBarcode({"590123412345", "CODEEAN13", 0, 0.5, 0}).Ok()) << "zero width";
  EXPECT_FALSE(MakeBarcode({"590123412345", "CODEEAN13", 2, -1, 0}).Ok()) << "negative height";
}

TEST(BarcodeTest, Ean13CheckDigit) {
  EXPECT_EQ(Ean13CheckDigit("400638133393"), '1');
  EXPECT_EQ(Ean13CheckDigit("590123412345"), '7');
  EXPECT_EQ(Ean13CheckDigit("000000000000"), '0');
  EXPECT_EQ(Ean13CheckDigit("12345"), std::nullopt);
  EXPECT_EQ(Ean13CheckDigit("40063813339X"), std::nullopt);
}

}  // namespace
}  // namespace tessaly::report
