#pragma once
// A 24-bit picture in memory: what every picture, barcode, QR code and chart becomes
// before the PDF writer stores it as a JPEG image.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tessaly::report {

struct TRasterImage {
  int width = 0;
  int height = 0;
  /** width * height pixels, 3 bytes each (red, green, blue), rows from the top. */
  std::vector<std::uint8_t> rgb;

  TRasterImage() = default;
  /** A picture of the given size filled with one colour (white by default). */
  TRasterImage(int w, int h, std::uint8_t r = 255, std::uint8_t g = 255, std::uint8_t b = 255)
      : width(w), height(h), rgb(static_cast<std::size_t>(w > 0 && h > 0 ? w * h : 0) * 3) {
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
      rgb[i] = r;
      rgb[i + 1] = g;
      rgb[i + 2] = b;
    }
  }
  bool empty() const noexcept { return width <= 0 || height <= 0; }
  std::uint8_t* Pixel(int x, int y) { return rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3; }
  const std::uint8_t* Pixel(int x, int y) const {
    return rgb.data() + (static_cast<std::size_t>(y) * width + x) * 3;
  }
};

}  // namespace tessaly::report
