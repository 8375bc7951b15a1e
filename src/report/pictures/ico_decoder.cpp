// Windows icons and cursors: the largest, deepest image of the file, either a PNG or
// a bitmap followed by its transparency mask.

#include "report/pictures/decoders.hpp"

#include <cstring>

namespace tessaly::report::picture_detail {

TPictureResult DecodeIco(Bytes data) {
  if (data.size() < 6 || Le16(data.data()) != 0 || (Le16(data.data() + 2) != 1 && Le16(data.data() + 2) != 2))
    return TPictureResult::Failure("cannot decode icon: not an icon file");
  const std::size_t count = Le16(data.data() + 4);
  if (count == 0 || data.size() < 6 + count * 16) return TPictureResult::Failure("cannot decode icon: directory truncated");

  // The biggest picture looks best when stretched onto a page.
  const std::uint8_t* best = nullptr;
  long best_area = -1;
  unsigned best_bits = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* e = data.data() + 6 + i * 16;
    const long w = e[0] ? e[0] : 256, h = e[1] ? e[1] : 256;
    const unsigned bits = Le16(e + 6);
    if (w * h > best_area || (w * h == best_area && bits > best_bits)) best = e, best_area = w * h, best_bits = bits;
  }
  const std::uint32_t size = Le32(best + 8), offset = Le32(best + 12);
  if (offset >= data.size() || size > data.size() - offset)
    return TPictureResult::Failure("cannot decode icon: image outside the file");
  const Bytes image = data.subspan(offset, size);
  static constexpr std::uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (image.size() >= 8 && std::memcmp(image.data(), kPng, 8) == 0) return DecodeStb(image);

  if (image.size() < 40) return TPictureResult::Failure("cannot decode icon: bitmap truncated");
  const auto stored_height = static_cast<std::int32_t>(Le32(image.data() + 8));
  const int rows = stored_height == INT32_MIN ? 0 : (stored_height < 0 ? -stored_height : stored_height) / 2;
  if (rows <= 0) return TPictureResult::Failure("cannot decode icon: bad height");
  TDibExtras extras;
  TPictureResult r = DecodeDib(image, 0, 0, rows, &extras);
  if (!r.Ok()) return r;
  TRasterImage& out = r.image;
  if (!extras.alpha.empty()) {
    for (std::size_t i = 0; i < extras.alpha.size(); ++i) {
      std::uint8_t* px = out.rgb.data() + i * 3;
      PutOverWhite(px, px[0], px[1], px[2], extras.alpha[i]);
    }
    return r;
  }
  // The mask is one bit per pixel, rows bottom-up and padded to 32 bits; a set bit is
  // a transparent pixel. Old icons sometimes lack it: they are then fully opaque.
  const std::size_t stride = ((static_cast<std::size_t>(out.width) + 31) / 32) * 4;
  const std::size_t at = extras.pixel_end;
  if (at > image.size() || (image.size() - at) / stride < static_cast<std::size_t>(out.height)) return r;
  for (int y = 0; y < out.height; ++y) {
    const std::uint8_t* row = image.data() + at + stride * y;
    for (int x = 0; x < out.width; ++x)
      if ((row[x / 8] >> (7 - x % 8)) & 1) {
        std::uint8_t* px = out.Pixel(x, out.height - 1 - y);
        px[0] = px[1] = px[2] = 255;
      }
  }
  return r;
}

}  // namespace tessaly::report::picture_detail
