#pragma once
// The individual picture decoders behind DecodePicture, and the small helpers they
// share. Every decoder checks each offset and size against the data it was given.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "report/pictures/picture_result.hpp"

namespace tessaly::report::picture_detail {

using Bytes = std::span<const std::uint8_t>;

TPictureResult DecodeStb(Bytes data);        // BMP, GIF, PNG, TGA, PSD
TPictureResult DecodeJpeg(Bytes data);       // libjpeg
TPictureResult DecodeTiff(Bytes data);       // libtiff
TPictureResult DecodeBmpFile(Bytes data);   // a BMP file that stb refuses (RLE, OS/2)
TPictureResult DecodeIco(Bytes data);
TPictureResult DecodePcx(Bytes data);
TPictureResult DecodeSgi(Bytes data);
TPictureResult DecodePnm(Bytes data);        // every PNM kind, 8 and 16 bits

/** True when a picture of w by h pixels may be decoded. */
inline bool SizeAcceptable(long long w, long long h) noexcept {
  return w > 0 && h > 0 && w <= 65535 && h <= 65535 && w * h <= 50'000'000;
}

/** A pixel with alpha laid over white. */
inline void PutOverWhite(std::uint8_t* dst, unsigned r, unsigned g, unsigned b, unsigned a) noexcept {
  dst[0] = static_cast<std::uint8_t>((r * a + 255 * (255 - a) + 127) / 255);
  dst[1] = static_cast<std::uint8_t>((g * a + 255 * (255 - a) + 127) / 255);
  dst[2] = static_cast<std::uint8_t>((b * a + 255 * (255 - a) + 127) / 255);
}

/** Little- and big-endian reads; the caller has checked the bounds. */
inline unsigned Le16(const std::uint8_t* p) noexcept { return p[0] | (p[1] << 8); }
inline std::uint32_t Le32(const std::uint8_t* p) noexcept {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline unsigned Be16(const std::uint8_t* p) noexcept { return (p[0] << 8) | p[1]; }
inline std::uint32_t Be32(const std::uint8_t* p) noexcept {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

/** What decode_dib can tell besides the colours (icons need both). */
struct TDibExtras {
  /** One value per pixel when the bitmap has an alpha channel, else empty. */
  std::vector<std::uint8_t> alpha;
  /** Offset just past the last pixel row (where an icon's mask starts). */
  std::size_t pixel_end = 0;
};

/** Decodes a device-independent bitmap whose header starts at info_offset. Its
 *  pixels start at pixel_offset, or right after the colour table when pixel_offset is
 *  0. rows_override > 0 gives the row count (icons store twice their height to make
 *  room for the mask). Without extras, alpha is laid over white; with extras, the
 *  colours are left unmixed and the alpha values go to extras. */
TPictureResult DecodeDib(Bytes data, std::size_t info_offset, std::size_t pixel_offset,
                          int rows_override, TDibExtras* extras);

}  // namespace tessaly::report::picture_detail
