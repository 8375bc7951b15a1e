/*
 * Checks the JPEG helpers: EncodeJpeg turns a TRasterImage into a JPEG stream, and ReadJpegInfo
 * reads width, height and component count from a stream's frame header, returning nothing for
 * streams it cannot use.
 */
#include "report/pdf_image.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tessaly::report {
namespace {

TEST(EncodeJpeg, GivesABaselineRgbStream) {
  TRasterImage img(33, 17, 10, 200, 30);
  std::string jpeg = EncodeJpeg(img, 95);
  auto info = ReadJpegInfo(jpeg);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->width, 33);
  EXPECT_EQ(info->height, 17);
  EXPECT_EQ(info->components, 3);
  // The stream must end with the two bytes FF D9.
  EXPECT_EQ(static_cast<unsigned char>(jpeg[jpeg.size() - 2]), 0xFF);
  EXPECT_EQ(static_cast<unsigned char>(jpeg.back()), 0xD9) << "ends with EOI";
}

TEST(EncodeJpeg, RefusesPicturesWithoutPixels) {
  // A default picture has no pixels, and a 10 by 10 picture whose rgb buffer is cut to 10 bytes is
  // too short; both throw.
  EXPECT_THROW(EncodeJpeg(TRasterImage{}), std::runtime_error);
  TRasterImage short_buffer(10, 10);
  short_buffer.rgb.resize(10);
  EXPECT_THROW(EncodeJpeg(short_buffer), std::runtime_error);
}

// SOI and a complete frame header: marker, precision, height, width, components.
std::string Frame(int marker, int precision, int height, int width, int components) {
  std::string f = "\xFF\xD8\xFF";
  f += static_cast<char>(marker);
  // The segment length counts its own two bytes, precision, height, width and component count (8
  // bytes), plus three bytes per component; for 3 components that is 17.
  const int length = 8 + 3 * components;
  for (int v : {length >> 8, length & 0xFF, precision, height >> 8, height & 0xFF, width >> 8, width & 0xFF, components})
    f += static_cast<char>(v);
  // Each component entry is three bytes: its id, then 0x11, then 0x00.
  for (int c = 1; c <= components; ++c) f += std::string{static_cast<char>(c), '\x11', '\x00'};
  return f;
}

TEST(ReadJpegInfo, RejectsWhatIsNotAUsableJpeg) {
  std::string good = EncodeJpeg(TRasterImage(8, 8));
  struct Row {
    const char* name;
    std::string data;
  } rows[] = {
      {"empty", ""},
      {"not a jpeg", "GIF89a............"},
      {"cut before the frame header", good.substr(0, 6)},
      {"marker length past the end", std::string("\xFF\xD8\xFF\xE0\x7F\xFF", 6)},
      {"scan before any frame", std::string("\xFF\xD8\xFF\xDA\x00\x02", 6)},
      {"twelve-bit samples", Frame(0xC0, 12, 8, 8, 3)},
      {"zero width", Frame(0xC0, 8, 8, 0, 3)},
      {"two components", Frame(0xC0, 8, 8, 8, 2)},
  };
  for (const Row& r : rows) EXPECT_FALSE(ReadJpegInfo(r.data)) << r.name;
  // A one-component frame under marker C2 is accepted with its 7 by 5 size, while twelve-bit,
  // zero-width and two-component frames above are refused.
  auto grey = ReadJpegInfo(Frame(0xC2, 8, 5, 7, 1));
  ASSERT_TRUE(grey) << "progressive grey frame";
  EXPECT_EQ(grey->width, 7);
  EXPECT_EQ(grey->height, 5);
  EXPECT_EQ(grey->components, 1);
}

}  // namespace
}  // namespace tessaly::report
