#pragma once
// Reading drawn symbols back with zbarimg (Debian's zbar-tools), the way a scanner
// would: the picture gets a white quiet zone and is written as a PNG first.

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include <cstring>

#include <cairo.h>

#include "report/raster_image.hpp"

namespace tessaly::test::pictures {

/** Writes picture as a PNG with `margin` white pixels around it. */
inline bool WritePng(const report::TRasterImage& picture, const std::filesystem::path& path, int margin = 0) {
  cairo_surface_t* s =
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, picture.width + 2 * margin, picture.height + 2 * margin);
  cairo_surface_flush(s);
  unsigned char* data = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < picture.height + 2 * margin; ++y)
    for (int x = 0; x < picture.width + 2 * margin; ++x) {
      std::uint32_t px = 0xFFFFFF;
      const int ix = x - margin, iy = y - margin;
      if (ix >= 0 && iy >= 0 && ix < picture.width && iy < picture.height) {
        const std::uint8_t* p = picture.Pixel(ix, iy);
        px = (p[0] << 16) | (p[1] << 8) | p[2];
      }
      std::memcpy(data + y * stride + x * 4, &px, 4);
    }
  cairo_surface_mark_dirty(s);
  const bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  return ok;
}

/** Output of a command (stdout), run with a time limit; the caller's paths are its own
 *  temporary files. */
inline std::string RunCapture(const std::string& command) {
  std::string out;
  FILE* f = ::popen(("timeout 30 " + command + " 2>/dev/null").c_str(), "r");
  if (!f) return out;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) out.append(buf.data(), n);
  ::pclose(f);
  return out;
}

/** What zbarimg reads in an image file: "TYPE:data" lines, or raw bytes with raw. */
inline std::string ZbarRead(const std::filesystem::path& image, const std::string& options = "") {
  std::string out = RunCapture("zbarimg -q --nodbus " + options + " '" + image.string() + "'");
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace tessaly::test::pictures
