/*
 * Tests QR generation end to end: MakeQrCode turns a value, an encoding name and a size into a
 * raster. Each raster is written as PNG and read back with zbar, and the scanned bytes must equal
 * the expected raw payload. Other tests ask EncodeQrSymbol for the module count, measure the drawn
 * symbol in pixels, check refusals, and call the escape, encoding-name and payload helpers
 * directly.
 */
#include "report/pictures/qr_code.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "report/pictures/zbar_support.hpp"
#include "support/temp_dir.hpp"

namespace tessaly::report {
namespace {

using namespace tessaly::test::pictures;

TEST(QrCodeTest, SymbolsScanBackToTheirText) {
  const struct {
    const char* name;
    std::string value;  // UTF-8, as reports carry text
    const char* encoding;
    std::string raw;  // the bytes zbarimg --raw -Sbinary reads
  } rows[] = {
      {"default is ISO-8859-1", "Caf\xC3\xA9 cr\xC3\xA8me", "", "Caf\xE9 cr\xE8me"},
      {"ISO88591 without the euro", "5 \xE2\x82\xAC", "ISO88591", "5 ?"},
      {"UTF-8 with BOM", "Caf\xC3\xA9 \xE2\x82\xAC", "utf8bom", "\xEF\xBB\xBF" "Caf\xC3\xA9 \xE2\x82\xAC"},
      {"numeric", "0123456789012345", "NUMERIC", "0123456789012345"},
      {"alphanumeric", "HELLO WORLD $%*+-./:", "ALPHANUMERIC", "HELLO WORLD $%*+-./:"},
      {"auto", "ORDER 12345678901234567890 ok", "AUTO", "ORDER 12345678901234567890 ok"},
      {"line breaks", "A\nB\r\nC", "", "A\nB\r\nC"},
  };
  test::TempDir dir;
  int n = 0;
  // Default and ISO88591 turn UTF-8 into Latin-1 bytes (C3 A9 becomes E9) with ? for the euro
  // sign. utf8bom keeps UTF-8 and prefixes EF BB BF, and line breaks pass through unchanged.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A 1 × 1 size is drawn at 96 × 96 pixels.
    const TPictureResult r = MakeQrCode({row.value, row.encoding, 1.0, 1.0});
    ASSERT_TRUE(r.Ok()) << r.error;
    EXPECT_EQ(r.image.width, 96);
    EXPECT_EQ(r.image.height, 96);
    // The counter gives each row its own file.
    const auto png = dir / ("qr" + std::to_string(n++) + ".png");
    ASSERT_TRUE(WritePng(r.image, png, 24));
    EXPECT_EQ(ZbarRead(png, "--raw -Sbinary"), row.raw);
  }
}

TEST(QrCodeTest, DataModeDecidesTheSymbolSize) {
  // Twenty digits fit version 1 (21 modules) in numeric mode but not as bytes; 25
  // alphanumeric characters likewise.
  const struct {
    const char* text;
    TQrEncoding encoding;
    int size;
  } rows[] = {
      {"12345678901234567890", TQrEncoding::Numeric, 21},
      {"12345678901234567890", TQrEncoding::Iso88591, 25},
      {"12345678901234567890", TQrEncoding::Auto, 21},
      {"HELLO WORLD 12345 ABCDEFG", TQrEncoding::Alphanumeric, 21},
      {"HELLO WORLD 12345 ABCDEFG", TQrEncoding::Iso88591, 25},
  };
  // 21 modules is version 1 and 25 is version 2; Auto must choose numeric mode for all-digit text.
  for (const auto& row : rows) {
    const TQrSymbol s = EncodeQrSymbol(row.text, row.encoding);
    EXPECT_EQ(s.size, row.size) << row.text << " " << static_cast<int>(row.encoding) << s.error;
  }
}

TEST(QrCodeTest, ModulesAreSquareAndStartAtTheTopLeft) {
  const struct {
    const char* name;
    double width, height;
    int symbol_pixels;  // side of the drawn symbol
  } rows[] = {
      {"square", 1, 1, 96},
      {"wide: scaled by the height", 2, 1, 96},
      {"tall: scaled by the width", 1, 2, 96},
      {"small", 0.5, 0.75, 48},
  };
  // The symbol side follows the smaller dimension: 2 × 1 and 1 × 2 both give 96 pixels, and 0.5 ×
  // 0.75 gives 48. The image keeps the full requested size.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const TPictureResult r = MakeQrCode({"TESSALY", "", row.width, row.height});
    ASSERT_TRUE(r.Ok()) << r.error;
    EXPECT_EQ(r.image.width, std::lround(row.width * 96));
    EXPECT_EQ(r.image.height, std::lround(row.height * 96));
    // No quiet zone: the finder pattern's corner is the first pixel, and the last
    // dark pixel of the top row (the top-right finder) ends the symbol.
    EXPECT_EQ(r.image.Pixel(0, 0)[0], 0);
    // The last pixel in row 0 and in column 0 whose first byte is 0 marks the symbol's far edge;
    // its position plus one is the side.
    int last_dark = -1, last_dark_down = -1;
    for (int x = 0; x < r.image.width; ++x)
      if (r.image.Pixel(x, 0)[0] == 0) last_dark = x;
    for (int y = 0; y < r.image.height; ++y)
      if (r.image.Pixel(0, y)[0] == 0) last_dark_down = y;
    EXPECT_EQ(last_dark + 1, row.symbol_pixels);
    EXPECT_EQ(last_dark_down + 1, row.symbol_pixels);
  }
}

TEST(QrCodeTest, RefusedTextDrawsNothingAndSaysWhy) {
  const struct {
    const char* value;
    const char* encoding;
  } rows[] = {{"12AB", "NUMERIC"}, {"lower case", "ALPHANUMERIC"}, {"  ", ""}, {"", "AUTO"}};
  // Digits mixed with letters in numeric mode, lower case in alphanumeric mode, blank text and
  // empty text must each fail.
  for (const auto& row : rows) {
    const TPictureResult r = MakeQrCode({row.value, row.encoding, 1, 1});
    EXPECT_FALSE(r.Ok()) << row.value;
    EXPECT_TRUE(r.image.empty()) << row.value;
    EXPECT_FALSE(r.error.empty()) << row.value;
  }
  EXPECT_FALSE(MakeQrCode({std::string(8000, 'x'), "", 1, 1}).Ok()) << "more than a symbol holds";
  EXPECT_FALSE(MakeQrCode({"A", "", 0, 1}).Ok()) << "no width";
}

TEST(QrCodeTest, EscapesAndEncodingNames) {
  // The second argument becomes a line feed and the third a carriage return; both are replaced in
  // one call.
  EXPECT_EQ(ApplyQrEscapes("A|B", "|", ""), "A\nB");
  EXPECT_EQ(ApplyQrEscapes("A<cr>B|C", "|", "<cr>"), "A\rB\nC");
  EXPECT_EQ(ApplyQrEscapes("A|B", " ", "  "), "A|B");
  // Names match regardless of case and surrounding spaces; empty and unknown names fall back to
  // ISO-8859-1.
  EXPECT_EQ(QrEncodingFromName("alphanumeric"), TQrEncoding::Alphanumeric);
  EXPECT_EQ(QrEncodingFromName(" Auto "), TQrEncoding::Auto);
  EXPECT_EQ(QrEncodingFromName(""), TQrEncoding::Iso88591);
  EXPECT_EQ(QrEncodingFromName("SHIFTJIS"), TQrEncoding::Iso88591);
  // Utf8Bom keeps the UTF-8 bytes and prepends the byte-order mark. Below, the euro sign and a
  // three-byte character each become ?, while é becomes E9.
  EXPECT_EQ(QrPayload("\xE2\x82\xAC\xC3\xA9", TQrEncoding::Utf8Bom), "\xEF\xBB\xBF\xE2\x82\xAC\xC3\xA9");
  // An undefined Windows-1252 byte was read as its C1 control and comes back as it.
  EXPECT_EQ(QrPayload("\xE2\x82\xAC\xC2\x81\xC3\xA9\xE7\x8E\x8B", TQrEncoding::Iso88591), "?\x81\xE9?");
}

}  // namespace
}  // namespace tessaly::report
