// ZSoft PCX pictures: 1, 2, 4 and 8 bits per plane, 1 to 4 planes, run-length coded.

#include "report/pictures/decoders.hpp"

namespace tessaly::report::picture_detail {

namespace {

// Colours of 16-colour pictures written without a usable header palette.
constexpr std::uint8_t kEgaPalette[48] = {
    0, 0, 0,       0, 0, 170,     0, 170, 0,     0, 170, 170,   170, 0, 0,     170, 0, 170,
    170, 85, 0,    170, 170, 170, 85, 85, 85,    85, 85, 255,   85, 255, 85,   85, 255, 255,
    255, 85, 85,   255, 85, 255,  255, 255, 85,  255, 255, 255};

}  // namespace

TPictureResult DecodePcx(Bytes data) {
  // The 128-byte header must be present, the first byte must be 0x0A and the encoding byte must be
  // 1.
  if (data.size() < 128 || data[0] != 0x0A || data[2] != 1)
    return TPictureResult::Failure("cannot decode PCX picture: not a PCX file");
  const std::uint8_t* hd = data.data();
  const int bits = hd[3];
  const long xmin = Le16(hd + 4), ymin = Le16(hd + 6), xmax = Le16(hd + 8), ymax = Le16(hd + 10);
  const int planes = hd[65];
  const std::size_t bytes_per_line = Le16(hd + 66);
  // The bounds are inclusive, so xmin 0 and xmax 639 give a width of 640. When xmax is below xmin,
  // the size is not positive and is refused.
  const long w = xmax - xmin + 1, h = ymax - ymin + 1;
  if (!SizeAcceptable(w, h)) return TPictureResult::Failure("cannot decode PCX picture: bad size");
  const bool layout_ok = (bits == 8 && (planes == 1 || planes == 3 || planes == 4)) ||
                         (bits == 1 && (planes == 1 || planes == 2 || planes == 3 || planes == 4)) ||
                         ((bits == 2 || bits == 4) && planes == 1);
  // The bytes needed per plane line. For example, width 10 at 1 bit needs 2 bytes.
  const std::size_t needed = (static_cast<std::size_t>(w) * bits + 7) / 8;
  // Lines are padded to an even length; anything much longer is a damaged header.
  if (!layout_ok || bytes_per_line < needed || bytes_per_line > needed + 16)
    return TPictureResult::Failure("cannot decode PCX picture: unsupported layout");

  // Each scanline holds its planes one after another, each bytes_per_line long.
  const std::size_t line = bytes_per_line * planes;
  std::vector<std::uint8_t> plain(line * h);
  std::size_t p = 128, o = 0;
  // Runs may cross line ends. Decoding stops once plain is full, and the rest of an overshooting
  // run is dropped.
  while (o < plain.size()) {
    if (p >= data.size()) return TPictureResult::Failure("cannot decode PCX picture: data truncated");
    std::uint8_t c = data[p++];
    std::size_t run = 1;
    // When the top two bits are set, the low six bits give the run count. For example, 0xC5
    // followed by 7 gives five 7s. A count of 0 writes nothing.
    if ((c & 0xC0) == 0xC0) {
      if (p >= data.size()) return TPictureResult::Failure("cannot decode PCX picture: data truncated");
      run = c & 0x3F;
      c = data[p++];
    }
    for (; run > 0 && o < plain.size(); --run) plain[o++] = c;
  }

  // 256-colour pictures keep their palette after a 12 byte at the end of the file.
  const std::uint8_t* palette = hd + 16;
  // Older 8-bit files without a trailing palette are shown with each index as a grey level.
  bool grey = false;
  if (bits == 8 && planes == 1) {
    // The trailing palette is 768 bytes, preceded by the byte 12.
    if (data.size() >= 128 + 769 && data[data.size() - 769] == 12)
      palette = data.data() + data.size() - 768;
    else if (hd[1] >= 5)  // from version 5 on the palette is part of the file
      return TPictureResult::Failure("cannot decode PCX picture: palette missing");
    else
      grey = true;
  } else if (bits * planes == 4 && hd[1] == 3) {
    palette = kEgaPalette;  // version 2.8 without palette information
  }

  TRasterImage out(static_cast<int>(w), static_cast<int>(h));
  for (long y = 0; y < h; ++y) {
    const std::uint8_t* row = plain.data() + line * y;
    for (long x = 0; x < w; ++x) {
      std::uint8_t* dst = out.Pixel(static_cast<int>(x), static_cast<int>(y));
      // Colour planes are separate red, green and blue lines. A fourth plane is used as alpha over
      // white.
      if (bits == 8 && planes >= 3) {
        dst[0] = row[x], dst[1] = row[bytes_per_line + x], dst[2] = row[2 * bytes_per_line + x];
        if (planes == 4) PutOverWhite(dst, dst[0], dst[1], dst[2], row[3 * bytes_per_line + x]);
        continue;
      }
      unsigned index = 0;
      if (bits == 8) {
        index = row[x];
      } else if (bits == 1) {
        // Each plane gives one bit of the index, with plane 0 as the lowest bit. Four planes give
        // indexes 0 to 15.
        for (int pl = 0; pl < planes; ++pl)
          index |= ((row[pl * bytes_per_line + x / 8] >> (7 - x % 8)) & 1u) << pl;
      } else {
        const int per_byte = 8 / bits;
        index = (row[x / per_byte] >> ((per_byte - 1 - x % per_byte) * bits)) & ((1u << bits) - 1);
      }
      if (grey) {
        dst[0] = dst[1] = dst[2] = static_cast<std::uint8_t>(index);
      } else if (bits == 1 && planes == 1) {
        dst[0] = dst[1] = dst[2] = index ? 255 : 0;  // monochrome: set bits are white
      } else {
        // The palette is the header's 16-entry table at offset 16, the trailing table, or
        // kEgaPalette.
        dst[0] = palette[index * 3], dst[1] = palette[index * 3 + 1], dst[2] = palette[index * 3 + 2];
      }
    }
  }
  return TPictureResult::Success(std::move(out));
}

}  // namespace tessaly::report::picture_detail
