// Portable bitmaps, greymaps and pixmaps, text (P1, P2, P3) and binary (P4, P5, P6),
// 8 or 16 bits per sample. Read here rather than by stb_image, whose reader overflows
// on 16-bit samples and on long header numbers.

#include "report/pictures/decoders.hpp"

#include <algorithm>
#include <cctype>

namespace tessaly::report::picture_detail {

namespace {

// Reads the text part of a PNM file, meaning the header and the samples of P1 to P3, one token at
// a time. It starts just after the two-byte magic, so Pos() is relative to data[2].
class Reader {
 public:
  explicit Reader(Bytes data) : data_(data) {}

  // The next unsigned decimal number, skipping blanks and # comments; false when none.
  bool Number(unsigned long& value, unsigned long max) {
    Skip();
    if (pos_ >= data_.size() || !std::isdigit(data_[pos_])) return false;
    value = 0;
    while (pos_ < data_.size() && std::isdigit(data_[pos_])) {
      value = value * 10 + (data_[pos_++] - '0');
      // The check runs after each digit, so value never goes over max (at most 65535) before the
      // next multiply and cannot overflow; "70000" with max 65535 fails at the fifth digit. On
      // failure, pos_ has already passed the digits it read.
      if (value > max) return false;
    }
    return true;
  }
  // One 0 or 1 of a text bitmap, where digits need no separators.
  bool Bit(unsigned& value) {
    Skip();
    if (pos_ >= data_.size() || (data_[pos_] != '0' && data_[pos_] != '1')) return false;
    value = data_[pos_++] - '0';
    return true;
  }
  std::size_t Pos() const { return pos_; }
  void Advance() { ++pos_; }

 private:
  void Skip() {
    while (pos_ < data_.size()) {
      // A comment runs up to the line end; the newline after it is then skipped as a blank on the
      // next pass.
      if (data_[pos_] == '#') {
        while (pos_ < data_.size() && data_[pos_] != '\n' && data_[pos_] != '\r') ++pos_;
      } else if (std::isspace(data_[pos_])) {
        ++pos_;
      } else {
        break;
      }
    }
  }
  Bytes data_;
  std::size_t pos_ = 0;
};

}  // namespace

TPictureResult DecodePnm(Bytes data) {
  // Only magics P1 to P6 are accepted; any other second byte is not a PNM.
  if (data.size() < 2 || data[0] != 'P' || data[1] < '1' || data[1] > '6')
    return TPictureResult::Failure("cannot decode PNM picture: not a PNM file");
  const char kind = static_cast<char>(data[1]);
  Reader in(data.subspan(2));
  // P1 and P4 have no maxval in the header, so it stays 1; zero is refused for the others because
  // every sample below is divided by maxval.
  unsigned long w = 0, h = 0, maxval = 1;
  if (!in.Number(w, 65535) || !in.Number(h, 65535) ||
      (kind != '1' && kind != '4' && (!in.Number(maxval, 65535) || maxval == 0)))
    return TPictureResult::Failure("cannot decode PNM picture: bad header");
  // Both dimensions are already capped at 65535 by Number, and SizeAcceptable limits their product
  // before the raster is allocated.
  if (!SizeAcceptable(static_cast<long long>(w), static_cast<long long>(h)))
    return TPictureResult::Failure("cannot decode PNM picture: bad size");
  TRasterImage out(static_cast<int>(w), static_cast<int>(h));
  const auto fail = [] { return TPictureResult::Failure("cannot decode PNM picture: data truncated"); };
  if (kind == '4') {
    in.Advance();  // the single blank after the header
    // P4 packs 8 pixels per byte, and each row starts on a new byte, so a width of 10 needs 2
    // bytes per row.
    const std::size_t stride = (w + 7) / 8;
    const std::size_t at = 2 + in.Pos();
    // The remaining length is divided by the stride instead of multiplying stride by h, so a large
    // header size cannot overflow the check.
    if (at > data.size() || (data.size() - at) / stride < h) return fail();
    for (unsigned long y = 0; y < h; ++y)
      for (unsigned long x = 0; x < w; ++x) {
        // Bits are read from the most significant bit first, and 1 means black.
        const bool black = (data[at + y * stride + x / 8] >> (7 - x % 8)) & 1;
        std::uint8_t* px = out.Pixel(static_cast<int>(x), static_cast<int>(y));
        px[0] = px[1] = px[2] = black ? 0 : 255;
      }
    return TPictureResult::Success(std::move(out));
  }
  if (kind == '5' || kind == '6') {
    in.Advance();
    // A maxval above 255 means two big-endian bytes per sample; P5 has 1 channel and P6 has 3.
    const std::size_t channels = kind == '6' ? 3 : 1, bytes = maxval > 255 ? 2 : 1;
    const std::size_t stride = w * channels * bytes;
    const std::size_t at = 2 + in.Pos();
    if (at > data.size() || (data.size() - at) / stride < h) return fail();
    const std::uint8_t* p = data.data() + at;
    for (unsigned long y = 0; y < h; ++y)
      for (unsigned long x = 0; x < w; ++x) {
        std::uint8_t* px = out.Pixel(static_cast<int>(x), static_cast<int>(y));
        for (std::size_t c = 0; c < channels; ++c, p += bytes) {
          // Binary samples above maxval are clamped here, whereas text samples above maxval are
          // refused by Number.
          const unsigned long v = std::min<unsigned long>(bytes == 2 ? Be16(p) : *p, maxval);
          // Scales to 0..255 with rounding; with maxval 1023, the value 512 gives (130560 + 511) /
          // 1023 = 128.
          px[c] = static_cast<std::uint8_t>((v * 255 + maxval / 2) / maxval);
        }
        if (channels == 1) px[1] = px[2] = px[0];
      }
    return TPictureResult::Success(std::move(out));
  }
  for (unsigned long y = 0; y < h; ++y)
    for (unsigned long x = 0; x < w; ++x) {
      std::uint8_t* px = out.Pixel(static_cast<int>(x), static_cast<int>(y));
      // P1 text bits need no separators, so "0110" is four pixels; as with P4, 1 is black.
      if (kind == '1') {
        unsigned b = 0;
        if (!in.Bit(b)) return fail();
        px[0] = px[1] = px[2] = b ? 0 : 255;
        continue;
      }
      for (int c = 0; c < (kind == '3' ? 3 : 1); ++c) {
        unsigned long v = 0;
        // A missing, non-numeric or over-maxval sample stops the decode as truncated, so a short
        // file never leaves part of the raster at its white fill.
        if (!in.Number(v, maxval)) return fail();
        px[c] = static_cast<std::uint8_t>((v * 255 + maxval / 2) / maxval);
      }
      if (kind == '2') px[1] = px[2] = px[0];
    }
  return TPictureResult::Success(std::move(out));
}

}  // namespace tessaly::report::picture_detail
