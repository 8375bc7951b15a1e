/*
 * Checks the picture loader against fixtures: each row names a file, an extension and a byte
 * maker. LoadPicture must decode every row to the exact pattern, except JPEG, which is compared
 * approximately at block centres. The same rows drive a robustness test that feeds truncated and
 * byte-flipped data to DecodePicture, with the format chosen by PictureFormatForExtension. Further
 * tests cover unreadable files, an oversized header, the extension table and the natural size. The
 * PNG, JPEG and TIFF fixtures come from cairo, libjpeg and libtiff.
 */
#include "report/pictures/picture_loader.hpp"

#include <cstdio>
#include <functional>

#include <cairo.h>
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <tiffio.h>

#include "common/files.hpp"
#include "report/pictures/picture_fixtures.hpp"
#include "support/temp_dir.hpp"

namespace tessaly::report {
namespace {

using namespace tessaly::test::pictures;

// Reads only the first three bytes, so any further channel is ignored.
Rgb at(const TRasterImage& img, int x, int y) {
  const std::uint8_t* p = img.Pixel(x, y);
  return {p[0], p[1], p[2]};
}

Bytes PngFixture() {
  // ARGB32 holds one premultiplied native-endian word per pixel; opaque pixels are unchanged by
  // premultiplication, and the transparent one is all zeros.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  // Cairo requires a flush before touching the data directly and mark_dirty afterwards.
  cairo_surface_flush(s);
  auto* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const Rgb c = ColourAt(x, y);
      const std::uint32_t px = x == 0 && y == 0 ? 0u : 0xFF000000u | (c.r << 16) | (c.g << 8) | c.b;
      *reinterpret_cast<std::uint32_t*>(data + y * stride + x * 4) = px;  // transparent (0,0)
    }
  cairo_surface_mark_dirty(s);
  Bytes out;
  cairo_surface_write_to_png_stream(
      s,
      [](void* closure, const unsigned char* d, unsigned int n) {
        auto* o = static_cast<Bytes*>(closure);
        o->insert(o->end(), d, d + n);
        return CAIRO_STATUS_SUCCESS;
      },
      &out);
  cairo_surface_destroy(s);
  return out;
}

// JPEG blurs colour edges, so its fixture is two 16-pixel blocks checked at their centres.
Bytes JpegFixture(bool grey) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  // A 32 × 16 image: left half colour 0 and right half colour 2, or greys 40 and 200. x = 8 and 24
  // at y = 8 are the centres of the two 16-pixel squares.
  c.image_width = 32, c.image_height = 16, c.input_components = grey ? 1 : 3;
  c.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 95, TRUE);
  jpeg_start_compress(&c, TRUE);
  // Sized for three components; the grey form uses only its first 32 bytes.
  std::vector<std::uint8_t> row(32 * 3);
  while (c.next_scanline < 16) {
    for (int x = 0; x < 32; ++x) {
      const Rgb p = kColours[x < 16 ? 0 : 2];
      if (grey) row[x] = x < 16 ? 40 : 200;
      else row[x * 3] = p.r, row[x * 3 + 1] = p.g, row[x * 3 + 2] = p.b;
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  // jpeg_mem_dest allocated the buffer itself, so it is copied and then released with free.
  Bytes out(mem, mem + size);
  std::free(mem);
  return out;
}

Bytes TiffFixture(const test::TempDir& dir) {
  // libtiff writes to a path, so the fixture goes through the temporary directory. Both TIFF rows
  // overwrite the same file.
  const auto path = (dir / "fixture.tif").string();
  TIFF* t = TIFFOpen(path.c_str(), "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kWidth);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, kHeight);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, kHeight);
  for (int y = 0; y < kHeight; ++y) {
    std::uint8_t row[kWidth * 3];
    for (int x = 0; x < kWidth; ++x) row[x * 3] = ColourAt(x, y).r, row[x * 3 + 1] = ColourAt(x, y).g, row[x * 3 + 2] = ColourAt(x, y).b;
    TIFFWriteScanline(t, row, static_cast<std::uint32_t>(y), 0);
  }
  TIFFClose(t);
  const std::string data = ReadFile(path);
  return Bytes(data.begin(), data.end());
}

struct Row {
  const char* name;
  const char* extension;
  std::function<Bytes(const test::TempDir&)> make;
  std::function<Rgb(int, int)> expected;  // null: checked by check_jpeg
};

// The transparent pixel at (0,0) must come out white, as if composited over white.
Rgb ColourWhiteOrigin(int x, int y) { return x == 0 && y == 0 ? Rgb{255, 255, 255} : ColourAt(x, y); }

std::vector<Row> Rows() {
  // Wraps bytes built once into a maker that ignores the directory, so only the TIFF rows touch
  // the disk.
  auto fixed = [](Bytes b) { return [b](const test::TempDir&) { return b; }; };
  // Extensions also test the lookup: upper case, alternative names such as dib, rle, pnm and rgb,
  // and fax and QXF, which must reach the TIFF and JPEG decoders.
  return {
      {"bmp_24_bottom_up", "bmp", fixed(Bmp24(false)), ColourAt},
      {"bmp_24_top_down", "BMP", fixed(Bmp24(true)), ColourAt},
      {"bmp_rle8", "rle", fixed(BmpRle8()), ColourAt},
      {"bmp_rle4", "bmp", fixed(BmpRle4()), ColourAt},
      {"dib_1_bit", "dib", fixed(Bmp1()), MonoAt},
      {"png_alpha_over_white", "png", fixed(PngFixture()), ColourWhiteOrigin},
      {"gif", "gif", fixed(Gif()), ColourAt},
      {"tga", "tga", fixed(Tga()), ColourAt},
      {"psd", "psd", fixed(Psd()), ColourAt},
      {"pbm_text", "pbm", fixed(PnmBytes('1')), MonoAt},
      {"pgm_text", "pgm", fixed(PnmBytes('2')), GreyAt},
      {"ppm_text", "ppm", fixed(PnmBytes('3')), ColourAt},
      {"pbm_binary", "pbm", fixed(PnmBytes('4')), MonoAt},
      {"pgm_binary", "pgm", fixed(PnmBytes('5')), GreyAt},
      {"ppm_binary", "pnm", fixed(PnmBytes('6')), ColourAt},
      {"pgm_16_bit", "pgm", fixed(Pgm16()), GreyAt},
      {"pcx_8_bit_palette", "pcx", fixed(PcxBytes(8, 1)), ColourAt},
      {"pcx_24_bit", "pcx", fixed(PcxBytes(8, 3)), ColourAt},
      {"pcx_16_colours", "pcx", fixed(PcxBytes(1, 4)), ColourAt},
      {"pcx_mono", "pcx", fixed(PcxBytes(1, 1)), MonoAt},
      {"sgi_plain", "sgi", fixed(Sgi(false)), ColourAt},
      {"sgi_rle", "rgb", fixed(Sgi(true)), ColourAt},
      {"ico_32_bit_alpha", "ico", fixed(IcoBytes(32)), ColourWhiteOrigin},
      {"ico_8_bit_mask", "ico", fixed(IcoBytes(8)), ColourWhiteOrigin},
      {"ico_png", "ico", fixed(IcoBytes(32, PngFixture())), ColourWhiteOrigin},
      {"tiff_lzw", "tif", TiffFixture, ColourAt},
      {"fax_is_tiff", "fax", TiffFixture, ColourAt},
      {"jpeg", "jpg", fixed(JpegFixture(false)), nullptr},
      {"jpeg_registered_qxf", "QXF", fixed(JpegFixture(false)), nullptr},
      {"jfif_grey", "jfif", fixed(JpegFixture(true)), nullptr},
  };
}

void CheckJpeg(const TRasterImage& img, bool grey) {
  ASSERT_EQ(img.width, 32);
  ASSERT_EQ(img.height, 16);
  // Allows 12 levels per channel; the grey form expects its level in all three channels.
  for (const auto& [x, want] : {std::pair{8, kColours[0]}, std::pair{24, kColours[2]}}) {
    const Rgb got = at(img, x, 8);
    const Rgb exp = grey ? Rgb{std::uint8_t(x < 16 ? 40 : 200), std::uint8_t(x < 16 ? 40 : 200), std::uint8_t(x < 16 ? 40 : 200)} : want;
    EXPECT_NEAR(got.r, exp.r, 12) << x;
    EXPECT_NEAR(got.g, exp.g, 12) << x;
    EXPECT_NEAR(got.b, exp.b, 12) << x;
  }
}

TEST(PictureLoaderTest, DecodesEveryFormatByExtension) {
  test::TempDir dir;
  // An ASSERT failure returns from the test, so a failing row leaves later formats unchecked.
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.name);
    // The extension is the only format hint LoadPicture receives.
    const auto path = dir / (std::string(row.name) + "." + row.extension);
    const Bytes data = row.make(dir);
    WriteFileAtomic(path, std::string(data.begin(), data.end()));
    const TPictureResult r = LoadPicture(path);
    ASSERT_TRUE(r.Ok()) << r.error;
    if (!row.expected) {
      CheckJpeg(r.image, std::string(row.name) == "jfif_grey");
      continue;
    }
    ASSERT_EQ(r.image.width, kWidth);
    ASSERT_EQ(r.image.height, kHeight);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const Rgb got = at(r.image, x, y), want = row.expected(x, y);
        EXPECT_EQ(got, want) << "pixel " << x << "," << y << " got " << int(got.r) << " " << int(got.g) << " "
                             << int(got.b);
      }
  }
}

// Damaged files: every prefix of every fixture, and the fixture with flipped bytes,
// must give an error or a picture, never a crash or a hang.
TEST(PictureLoaderTest, DamagedDataGivesAnErrorNotACrash) {
  test::TempDir dir;
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.name);
    const Bytes data = row.make(dir);
    const TPictureFormat format = PictureFormatForExtension(row.extension);
    // Half of any fixture must be rejected. Shorter prefixes and single-byte inversions only have
    // to return, whatever the result.
    const std::size_t cut = data.size() / 2;
    EXPECT_FALSE(DecodePicture(std::span(data).first(cut), format).Ok()) << "half of the file decoded";
    // Quadratic in fixture size: every prefix is decoded separately.
    for (std::size_t n = 0; n < data.size(); ++n) (void)DecodePicture(std::span(data).first(n), format);
    for (std::size_t i = 0; i < data.size(); ++i) {
      Bytes bad = data;
      bad[i] ^= 0xFF;
      (void)DecodePicture(bad, format);
    }
    EXPECT_FALSE(DecodePicture({}, format).Ok());
  }
}

TEST(PictureLoaderTest, RefusesWhatItCannotRead) {
  test::TempDir dir;
  WriteFileAtomic(dir / "picture.wmf", "not a picture");
  WriteFileAtomic(dir / "noise.png", "this is not a PNG file at all");
  // Only picture.wmf and noise.png are created; the other two paths do not exist.
  const struct {
    const char* name;
    std::filesystem::path path;
  } cases[] = {
      {"unsupported extension", dir / "picture.wmf"},
      {"no extension", dir / "picture"},
      {"missing file", dir / "missing.bmp"},
      {"not what the extension says", dir / "noise.png"},
  };
  for (const auto& c : cases) {
    const TPictureResult r = LoadPicture(c.path);
    EXPECT_FALSE(r.Ok()) << c.name;
    EXPECT_TRUE(r.image.empty()) << c.name;
    EXPECT_FALSE(r.error.empty()) << c.name;
  }
}

TEST(PictureLoaderTest, RefusesPicturesClaimingAHugeSize) {
  // A 60000 x 60000 PCX header with no data must not allocate 10 GB.
  Bytes data = PcxBytes(8, 3);
  // Bytes 8 to 11 hold the last column and last row, little-endian. 0xEA5F is 59999, so the header
  // claims 60000 × 60000 while the data covers 5 × 3.
  data[8] = 0x5F, data[9] = 0xEA, data[10] = 0x5F, data[11] = 0xEA;
  const TPictureResult r = DecodePicture(data, TPictureFormat::Pcx);
  EXPECT_FALSE(r.Ok());
}

TEST(PictureLoaderTest, ExtensionsMapToFormats) {
  const struct {
    const char* extension;
    TPictureFormat format;
  } cases[] = {{"jpe", TPictureFormat::Jpeg}, {".JPEG", TPictureFormat::Jpeg}, {"qxf", TPictureFormat::Jpeg},
               {"tiff", TPictureFormat::Tiff}, {"ppm", TPictureFormat::Pnm},  {"cur", TPictureFormat::Ico},
               {"emf", TPictureFormat::Unknown}, {"", TPictureFormat::Unknown}};
  // A leading dot and any case are accepted; emf and an empty extension give Unknown.
  for (const auto& c : cases) EXPECT_EQ(PictureFormatForExtension(c.extension), c.format) << c.extension;
}

TEST(PictureLoaderTest, NaturalSizeIsNinetySixPixelsPerInch) {
  // 192 / 96 = 2.0 and 48 / 96 = 0.5; an image with no pixels gives 0.
  const TPictureSize size = PictureNaturalSize(TRasterImage(192, 48));
  EXPECT_DOUBLE_EQ(size.width, 2.0);
  EXPECT_DOUBLE_EQ(size.height, 0.5);
  EXPECT_DOUBLE_EQ(PictureNaturalSize(TRasterImage()).width, 0.0);
}

}  // namespace
}  // namespace tessaly::report
