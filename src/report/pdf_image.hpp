#pragma once
// Images of the PDF writer: pictures become baseline JPEG streams stored once in
// the file as DCT-coded image objects.

#include <optional>
#include <string>
#include <string_view>

#include "report/raster_image.hpp"

namespace tessaly::report {

class PdfObjectWriter;

/** A JPEG stream ready for an image object. */
struct TRpPDFImage {
  std::string jpeg;
  int width = 0;
  int height = 0;
  int components = 3;
};

/** Compresses a 24-bit picture to JPEG (quality 1..100). Throws std::runtime_error
 *  "cannot encode ..." for an empty picture or when the encoder fails. */
std::string EncodeJpeg(const TRasterImage& image, int quality = 95);

/** Size and colour components from a JPEG stream's frame header, or nothing when the
 *  data is not a JPEG stream the PDF can hold (1 or 3 components, 8 bits). */
std::optional<TRpPDFImage> ReadJpegInfo(std::string_view jpeg);

/** Writes image object n as "/Im" index. */
void WriteImage(PdfObjectWriter& out, int n, const TRpPDFImage& image, int index);

}  // namespace tessaly::report
