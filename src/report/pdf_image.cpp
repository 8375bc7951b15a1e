/*
 * Encodes raster pictures as JPEG with libjpeg, reads the size and colour components of JPEG data
 * by walking its markers, and writes JPEG data as a PDF image XObject. EncodeJpeg clamps the
 * quality, runs Encode into a libjpeg memory buffer, copies that into a string and frees it.
 * WriteImage puts the JPEG bytes unchanged into the stream under DCTDecode, so the reader decodes
 * them.
 */
#include "report/pdf_image.hpp"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "common/jpeg_error.hpp"

#include "report/pdf_number.hpp"
#include "report/pdf_xref.hpp"

namespace tessaly::report {
namespace {

// Only plain C objects live in this frame, so the longjmp of libjpeg's error exit
// skips no destructor.
bool Encode(const TRasterImage& image, int quality, unsigned char** out, unsigned long* size) {
  jpeg_compress_struct cinfo;
  TJpegError err;
  cinfo.err = UseJpegError(err);
  // setjmp returns nonzero when libjpeg's error exit jumps back here; the compressor is destroyed
  // and the failure reported as false.
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, out, size);
  cinfo.image_width = static_cast<JDIMENSION>(image.width);
  cinfo.image_height = static_cast<JDIMENSION>(image.height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // jpeg_set_defaults must come after in_color_space is set, because the defaults it picks depend
  // on it.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  const std::size_t stride = static_cast<std::size_t>(image.width) * 3;
  while (cinfo.next_scanline < cinfo.image_height) {
    // Rows are three bytes per pixel, so a width of 100 gives a stride of 300 and row 2 starts at
    // byte 600.
    JSAMPROW row = const_cast<JSAMPROW>(image.rgb.data() + cinfo.next_scanline * stride);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

std::string EncodeJpeg(const TRasterImage& image, int quality) {
  // Also rejects a buffer holding fewer than width * height * 3 bytes, which Encode would read
  // past.
  if (image.empty() || image.rgb.size() < static_cast<std::size_t>(image.width) * image.height * 3)
    throw std::runtime_error("cannot encode an empty picture as JPEG");
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // Quality is clamped to 1..100, so 0 becomes 1 and 150 becomes 100.
  bool ok = Encode(image, quality < 1 ? 1 : (quality > 100 ? 100 : quality), &buffer, &size);
  std::string out;
  if (ok && buffer) out.assign(reinterpret_cast<const char*>(buffer), size);
  // The buffer libjpeg allocated is freed on success and on failure alike.
  std::free(buffer);
  if (!ok || out.empty()) throw std::runtime_error("cannot encode a picture as JPEG");
  return out;
}

std::optional<TRpPDFImage> ReadJpegInfo(std::string_view jpeg) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(jpeg[i]); };
  if (jpeg.size() < 4 || byte(0) != 0xFF || byte(1) != 0xD8) return std::nullopt;
  std::size_t i = 2;
  while (i + 4 <= jpeg.size()) {
    if (byte(i) != 0xFF) return std::nullopt;
    unsigned char marker = byte(i + 1);
    // A run of 0xFF bytes pads before a marker; stepping one byte lets the next 0xFF start the
    // marker.
    if (marker == 0xFF) {  // fill byte
      ++i;
      continue;
    }
    // SOI, RST0..RST7 and TEM have no length field, only their two marker bytes.
    if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
      i += 2;
      continue;
    }
    // The big-endian length counts itself but not the marker, so FF E0 00 10 skips 2 + 16 = 18
    // bytes.
    std::size_t length = (static_cast<std::size_t>(byte(i + 2)) << 8) | byte(i + 3);
    if (length < 2 || i + 2 + length > jpeg.size()) return std::nullopt;
    // Start-of-frame markers C0..CF except DHT (C4), JPG (C8) and DAC (CC).
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      // The frame header needs length 8: two length bytes, precision, height, width and component
      // count.
      if (length < 8) return std::nullopt;
      TRpPDFImage info;
      int precision = byte(i + 4);
      info.height = (byte(i + 5) << 8) | byte(i + 6);
      info.width = (byte(i + 7) << 8) | byte(i + 8);
      info.components = byte(i + 9);
      if (precision != 8 || info.width <= 0 || info.height <= 0 ||
          (info.components != 1 && info.components != 3))
        return std::nullopt;
      return info;
    }
    // Reaching the scan or the end of the image before a frame header leaves no size to read.
    if (marker == 0xDA || marker == 0xD9) return std::nullopt;
    i += 2 + length;
  }
  return std::nullopt;
}

void WriteImage(PdfObjectWriter& out, int n, const TRpPDFImage& image, int index) {
  out.BeginObject(n);
  out.Line("<< /Type /XObject");
  out.Line("/Subtype /Image");
  std::string s = "/Width ";
  AppendInt(s, image.width);
  out.Line(s);
  s = "/Height ";
  AppendInt(s, image.height);
  out.Line(s);
  out.Line(image.components == 1 ? "/ColorSpace /DeviceGray" : "/ColorSpace /DeviceRGB");
  out.Line("/BitsPerComponent 8");
  s = "/Length ";
  AppendInt(s, static_cast<long long>(image.jpeg.size()));
  out.Line(s);
  s = "/Name /Im";
  AppendInt(s, index);
  out.Line(s);
  out.Line("/Filter [/DCTDecode]");
  out.Line(">>");
  out.Stream(image.jpeg);
  out.EndObject();
}

}  // namespace tessaly::report
