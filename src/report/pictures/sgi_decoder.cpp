// Silicon Graphics image files: 8 or 16 bits per channel, grey, grey with alpha, RGB
// or RGBA, stored plain or run-length coded, rows from the bottom.

#include "report/pictures/decoders.hpp"

namespace tessaly::report::picture_detail {

namespace {

constexpr unsigned kMagic = 474;

// Decodes one run-length coded row of `count` samples into dst; false when the row
// runs past the data or past the row.
bool UnpackRow(Bytes data, std::size_t at, std::size_t length, int bpc, std::uint8_t* dst, std::size_t count) {
  if (at > data.size() || length > data.size() - at) return false;
  const std::uint8_t* p = data.data() + at;
  const std::uint8_t* end = p + length;
  std::size_t o = 0;
  auto sample = [&](const std::uint8_t* s) -> unsigned { return bpc == 2 ? Be16(s) : *s; };
  while (p + bpc <= end) {
    const unsigned head = sample(p);
    p += bpc;
    const std::size_t n = head & 0x7F;
    if (n == 0) return true;
    if (o + n > count) return false;
    if (head & 0x80) {
      if (static_cast<std::size_t>(end - p) < n * bpc) return false;
      for (std::size_t i = 0; i < n; ++i, p += bpc) dst[o++] = static_cast<std::uint8_t>(bpc == 2 ? sample(p) >> 8 : sample(p));
    } else {
      if (end - p < bpc) return false;
      const unsigned v = sample(p);
      p += bpc;
      for (std::size_t i = 0; i < n; ++i) dst[o++] = static_cast<std::uint8_t>(bpc == 2 ? v >> 8 : v);
    }
  }
  return true;  // some writers omit the closing zero
}

}  // namespace

TPictureResult DecodeSgi(Bytes data) {
  if (data.size() < 512 || Be16(data.data()) != kMagic)
    return TPictureResult::Failure("cannot decode SGI picture: not an SGI file");
  const std::uint8_t* hd = data.data();
  const int rle = hd[2], bpc = hd[3];
  const unsigned dimension = Be16(hd + 4);
  const long w = Be16(hd + 6);
  const long h = dimension == 1 ? 1 : Be16(hd + 8);
  const int channels = dimension < 3 ? 1 : static_cast<int>(Be16(hd + 10));
  if ((rle != 0 && rle != 1) || (bpc != 1 && bpc != 2) || dimension < 1 || dimension > 3 ||
      channels < 1 || channels > 4 || Be32(hd + 104) != 0)
    return TPictureResult::Failure("cannot decode SGI picture: unsupported layout");
  if (!SizeAcceptable(w, h)) return TPictureResult::Failure("cannot decode SGI picture: bad size");

  // Planes of samples, channel after channel, each h rows of w samples, bottom row first.
  const std::size_t plane = static_cast<std::size_t>(w) * h;
  std::vector<std::uint8_t> samples(plane * channels, 0);
  if (rle == 0) {
    const std::size_t row_bytes = static_cast<std::size_t>(w) * bpc;
    if ((data.size() - 512) / row_bytes < static_cast<std::size_t>(h) * channels)
      return TPictureResult::Failure("cannot decode SGI picture: data truncated");
    for (std::size_t i = 0; i < samples.size(); ++i)
      samples[i] = hd[512 + i * bpc];  // big-endian: the high byte comes first
  } else {
    const std::size_t rows = static_cast<std::size_t>(h) * channels;
    if ((data.size() - 512) / 8 < rows) return TPictureResult::Failure("cannot decode SGI picture: tables truncated");
    for (std::size_t r = 0; r < rows; ++r) {
      const std::uint32_t start = Be32(hd + 512 + r * 4), length = Be32(hd + 512 + rows * 4 + r * 4);
      if (!UnpackRow(data, start, length, bpc, samples.data() + r * w, static_cast<std::size_t>(w)))
        return TPictureResult::Failure("cannot decode SGI picture: damaged row");
    }
  }

  TRasterImage out(static_cast<int>(w), static_cast<int>(h));
  for (long y = 0; y < h; ++y)
    for (long x = 0; x < w; ++x) {
      const std::size_t i = static_cast<std::size_t>(h - 1 - y) * w + x;
      auto c = [&](int ch) -> unsigned { return samples[ch * plane + i]; };
      std::uint8_t* dst = out.Pixel(static_cast<int>(x), static_cast<int>(y));
      switch (channels) {
        case 1: PutOverWhite(dst, c(0), c(0), c(0), 255); break;
        case 2: PutOverWhite(dst, c(0), c(0), c(0), c(1)); break;
        case 3: PutOverWhite(dst, c(0), c(1), c(2), 255); break;
        default: PutOverWhite(dst, c(0), c(1), c(2), c(3)); break;
      }
    }
  return TPictureResult::Success(std::move(out));
}

}  // namespace tessaly::report::picture_detail
