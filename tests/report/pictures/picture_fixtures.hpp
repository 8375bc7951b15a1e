/*
 * Builds small test pictures in memory, byte by byte, in several container formats, each drawing
 * the shared 5 × 3 pattern from the colour helpers below. A Writer only appends, with little- and
 * big-endian helpers and zero padding, so every builder writes its fields in file order. The
 * BMP-family builders write the DIB part first, so its pixel offset is known, and then prepend the
 * 14-byte file header. The icon wraps either such a DIB or given PNG bytes in a one-entry
 * directory. No function keeps state, so each can be called any number of times.
 */
#pragma once
// Small pictures written byte by byte for the decoder tests. Every fixture shows the
// same pattern so that one expectation checks them all: colour index (x + 2y) mod 4
// of kColours, or its grey or black-and-white form for formats without colour.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tessaly::test::pictures {

using Bytes = std::vector<std::uint8_t>;
struct Rgb {
  std::uint8_t r, g, b;
  // Defaulted comparison lets a test use EXPECT_EQ on a decoded pixel directly.
  bool operator==(const Rgb&) const = default;
};

inline constexpr int kWidth = 5;   // odd, so that padded rows are exercised
inline constexpr int kHeight = 3;
// Components 200 and 250 are at or above 0xC0, which sends the PCX writer through its escape path.
inline constexpr std::array<Rgb, 4> kColours{{{200, 30, 40}, {20, 180, 60}, {10, 40, 220}, {250, 250, 250}}};

// Gives 0..3 and shifts by two per row: (3,1) gives (3 + 2) % 4 = 1, the second colour. Callers
// pass only non-negative coordinates, so the remainder is never negative.
inline int IndexAt(int x, int y) { return (x + 2 * y) % 4; }
inline Rgb ColourAt(int x, int y) { return kColours[IndexAt(x, y)]; }
inline Rgb GreyAt(int x, int y) {
  // Indices map to grey levels 0, 80, 160 and 240, all below 256, so the cast never truncates.
  const auto v = static_cast<std::uint8_t>(IndexAt(x, y) * 80);
  return {v, v, v};
}
// A checkerboard independent of IndexAt, used by every one-bit format; (0,0) is black.
inline bool BlackAt(int x, int y) { return (x + y) % 2 == 0; }
inline Rgb MonoAt(int x, int y) { return BlackAt(x, y) ? Rgb{0, 0, 0} : Rgb{255, 255, 255}; }

class Writer {
 public:
  Bytes bytes;
  void U8(unsigned v) { bytes.push_back(static_cast<std::uint8_t>(v)); }
  // U8 keeps only the low 8 bits, so a value above 0xFFFF silently loses its high bits.
  void Le16(unsigned v) { U8(v & 0xFF), U8(v >> 8); }
  void Le32(std::uint32_t v) { Le16(v & 0xFFFF), Le16(v >> 16); }
  void Be16(unsigned v) { U8(v >> 8), U8(v & 0xFF); }
  void Be32(std::uint32_t v) { Be16(v >> 16), Be16(v & 0xFFFF); }
  void Text(const std::string& s) { bytes.insert(bytes.end(), s.begin(), s.end()); }
  // Does nothing when the buffer is already n long, so it never cuts a header that overran.
  void PadTo(std::size_t n) {
    while (bytes.size() < n) U8(0);
  }
  // Pads the whole buffer, not the current row, so rows are aligned only because the 40-byte
  // header and the 16-byte palette before them are.
  void Align(std::size_t n) {
    while (bytes.size() % n) U8(0);
  }
};

// A BITMAPINFOHEADER; height negative for top-down rows.
inline void DibHeader(Writer& w, int width, int height, int bits, std::uint32_t compression, std::uint32_t colours) {
  // Header size 40, width, height, one plane, depth, compression, image size left 0, two
  // resolution fields, colours used and important colours. A negative height keeps its
  // two's-complement bits through the cast.
  w.Le32(40), w.Le32(static_cast<std::uint32_t>(width)), w.Le32(static_cast<std::uint32_t>(height));
  w.Le16(1), w.Le16(bits), w.Le32(compression), w.Le32(0), w.Le32(2835), w.Le32(2835);
  w.Le32(colours), w.Le32(0);
}
inline void Palette(Writer& w) {
  for (const Rgb& c : kColours) w.U8(c.b), w.U8(c.g), w.U8(c.r), w.U8(0);
}
// Both the file size and the pixel offset add the 14 header bytes; e.g. Bmp1 passes 40 + 2 × 4 =
// 48, so the stored offset is 62.
inline Bytes WithBmpFileHeader(const Bytes& dib, std::uint32_t pixel_offset_in_dib) {
  Writer w;
  w.Text("BM"), w.Le32(static_cast<std::uint32_t>(14 + dib.size())), w.Le32(0), w.Le32(14 + pixel_offset_in_dib);
  w.bytes.insert(w.bytes.end(), dib.begin(), dib.end());
  return w.bytes;
}

inline Bytes Bmp24(bool top_down) {
  Writer d;
  DibHeader(d, kWidth, top_down ? -kHeight : kHeight, 24, 0, 0);
  for (int r = 0; r < kHeight; ++r) {
    const int y = top_down ? r : kHeight - 1 - r;
    for (int x = 0; x < kWidth; ++x) d.U8(ColourAt(x, y).b), d.U8(ColourAt(x, y).g), d.U8(ColourAt(x, y).r);
    // Each 15-byte row is padded to 16.
    d.Align(4);
  }
  return WithBmpFileHeader(d.bytes, 40);
}

// 8-bit run-length coded: row 0 stored as literal pixels (absolute mode), the others
// as runs of one pixel each, then end of bitmap.
inline Bytes BmpRle8() {
  Writer d;
  DibHeader(d, kWidth, kHeight, 8, 1, 4);
  Palette(d);
  // Taken after the header and palette, 40 + 16 = 56, where the run data begins.
  const std::uint32_t pixels = static_cast<std::uint32_t>(d.bytes.size());
  for (int r = 0; r < kHeight; ++r) {
    const int y = kHeight - 1 - r;
    if (r == 0) {
      // Absolute mode: escape 0, then a count of 5. Counts 0, 1 and 2 after an escape are
      // themselves escapes, so a literal run needs at least three pixels.
      d.U8(0), d.U8(kWidth);
      for (int x = 0; x < kWidth; ++x) d.U8(IndexAt(x, y));
      d.U8(0);  // pad the odd run to 16 bits
    } else {
      // Encoded mode: a count of 1 and the palette index, one pair per pixel.
      for (int x = 0; x < kWidth; ++x) d.U8(1), d.U8(IndexAt(x, y));
    }
    d.U8(0), d.U8(0);
  }
  d.U8(0), d.U8(1);
  return WithBmpFileHeader(d.bytes, pixels);
}

inline Bytes BmpRle4() {
  Writer d;
  DibHeader(d, kWidth, kHeight, 4, 2, 4);
  Palette(d);
  const std::uint32_t pixels = static_cast<std::uint32_t>(d.bytes.size());
  for (int r = 0; r < kHeight; ++r) {
    const int y = kHeight - 1 - r;
    for (int x = 0; x < kWidth; x += 2) {
      const int n = x + 1 < kWidth ? 2 : 1;
      // Two indices per byte, high nibble first. With width 5 the runs start at x = 0, 2 and 4,
      // and the last is a run of one with an empty low nibble.
      d.U8(n), d.U8((IndexAt(x, y) << 4) | (n == 2 ? IndexAt(x + 1, y) : 0));
    }
    d.U8(0), d.U8(0);
  }
  d.U8(0), d.U8(1);
  return WithBmpFileHeader(d.bytes, pixels);
}

// 1-bit bitmap, palette 0 = black, 1 = white.
inline Bytes Bmp1() {
  Writer d;
  DibHeader(d, kWidth, kHeight, 1, 0, 2);
  // Palette entry 1 is white, so a set bit means white, the opposite of the PBM forms.
  d.Le32(0), d.Le32(0x00FFFFFF);
  for (int r = 0; r < kHeight; ++r) {
    const int y = kHeight - 1 - r;
    unsigned byte = 0;
    for (int x = 0; x < kWidth; ++x)
      if (!BlackAt(x, y)) byte |= 0x80u >> x;
    // Five pixels fill the top bits of one byte; three zero bytes pad the row to 4.
    d.U8(byte), d.U8(0), d.U8(0), d.U8(0);
  }
  return WithBmpFileHeader(d.bytes, 48);
}

// GIF whose LZW stream resets before every pixel, so that every code has 3 bits.
inline Bytes Gif() {
  Writer w;
  w.Text("GIF89a"), w.Le16(kWidth), w.Le16(kHeight), w.U8(0x81), w.U8(0), w.U8(0);
  for (const Rgb& c : kColours) w.U8(c.r), w.U8(c.g), w.U8(c.b);
  w.U8(0x2C), w.Le16(0), w.Le16(0), w.Le16(kWidth), w.Le16(kHeight), w.U8(0);
  w.U8(2);  // minimum code size
  // With minimum code size 2, code 4 clears and 5 ends. Sending clear before each index means the
  // decoder never adds a table entry, so the width stays 3 bits.
  std::vector<unsigned> codes;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) codes.push_back(4), codes.push_back(static_cast<unsigned>(IndexAt(x, y)));
  codes.push_back(5);
  Bytes packed;
  unsigned acc = 0, bits = 0;
  for (unsigned c : codes) {
    // Least significant bit first: codes 4, 0, 4 give acc = 4 | 0 << 3 | 4 << 6 = 260, so byte 4
    // goes out and one bit is carried. 31 codes make 93 bits, 12 bytes in all.
    acc |= c << bits, bits += 3;
    while (bits >= 8) packed.push_back(static_cast<std::uint8_t>(acc & 0xFF)), acc >>= 8, bits -= 8;
  }
  if (bits) packed.push_back(static_cast<std::uint8_t>(acc));
  // The 12 bytes fit one data sub-block, whose length byte is at most 255.
  w.U8(static_cast<unsigned>(packed.size()));
  w.bytes.insert(w.bytes.end(), packed.begin(), packed.end());
  // An empty sub-block ends the data, then the trailer byte follows.
  w.U8(0), w.U8(0x3B);
  return w.bytes;
}

inline Bytes Tga() {
  Writer w;
  // No colour map and image type 2; PadTo(12) zeroes the colour map fields and the origin.
  // Descriptor 0 leaves rows stored from the bottom.
  w.U8(0), w.U8(0), w.U8(2), w.PadTo(12), w.Le16(kWidth), w.Le16(kHeight), w.U8(24), w.U8(0);
  for (int r = 0; r < kHeight; ++r) {  // rows from the bottom
    const int y = kHeight - 1 - r;
    for (int x = 0; x < kWidth; ++x) w.U8(ColourAt(x, y).b), w.U8(ColourAt(x, y).g), w.U8(ColourAt(x, y).r);
  }
  return w.bytes;
}

inline Bytes Psd() {
  Writer w;
  w.Text("8BPS"), w.Be16(1), w.PadTo(12), w.Be16(3), w.Be32(kHeight), w.Be32(kWidth), w.Be16(8), w.Be16(3);
  w.Be32(0), w.Be32(0), w.Be32(0), w.Be16(0);  // no colour data, resources or layers; raw pixels
  // Raw data is planar: all red samples, then green, then blue, with rows from the top.
  for (int c = 0; c < 3; ++c)
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const Rgb p = ColourAt(x, y);
        w.U8(c == 0 ? p.r : c == 1 ? p.g : p.b);
      }
  return w.bytes;
}

// Portable maps; kind '1' to '6'.
inline Bytes PnmBytes(char kind) {
  Writer w;
  w.Text(std::string("P") + kind + "\n# a comment\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n");
  // Bitmaps carry no maximum value.
  if (kind != '1' && kind != '4') w.Text("255\n");
  for (int y = 0; y < kHeight; ++y) {
    unsigned byte = 0;
    for (int x = 0; x < kWidth; ++x) {
      const Rgb c = ColourAt(x, y);
      const Rgb g = GreyAt(x, y);
      switch (kind) {
        // Plain bitmap digits need no separators; here 1 means black.
        case '1': w.Text(BlackAt(x, y) ? "1" : "0"); break;
        case '2': w.Text(std::to_string(g.r) + " "); break;
        case '3': w.Text(std::to_string(c.r) + " " + std::to_string(c.g) + " " + std::to_string(c.b) + "\n"); break;
        // Binary bitmap: one byte per row, most significant bit first, so the three low bits stay
        // zero.
        case '4': byte |= BlackAt(x, y) ? 0x80u >> x : 0; break;
        case '5': w.U8(g.r); break;
        default: w.U8(c.r), w.U8(c.g), w.U8(c.b); break;
      }
    }
    if (kind == '4') w.U8(byte);
    if (kind == '1' || kind == '2') w.Text("\n");
  }
  return w.bytes;
}

// A binary greymap with 16-bit samples.
inline Bytes Pgm16() {
  Writer w;
  w.Text("P5 " + std::to_string(kWidth) + " " + std::to_string(kHeight) + " 65535\n");
  // Multiplying by 257 maps 0..255 onto 0..65535 exactly (80 × 257 = 20560), so scaling back by
  // 257 returns GreyAt's value.
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) w.Be16(GreyAt(x, y).r * 257u);
  return w.bytes;
}

// PCX with `planes` planes of `bits` bits; the 8-bit single plane form keeps its
// palette at the end of the file.
inline Bytes PcxBytes(int bits, int planes) {
  Writer w;
  // Rounded up to even: 8 bits give (40 + 7) / 8 = 5, stored as 6; 1 bit gives 1, stored as 2.
  const int bytes_per_line = ((kWidth * bits + 7) / 8 + 1) & ~1;
  w.U8(0x0A), w.U8(5), w.U8(1), w.U8(bits), w.Le16(0), w.Le16(0), w.Le16(kWidth - 1), w.Le16(kHeight - 1);
  w.Le16(96), w.Le16(96);
  // The 16-entry header palette carries the four pattern colours used by the 4-plane form.
  for (int i = 0; i < 16; ++i) {
    const Rgb c = i < 4 ? kColours[i] : Rgb{0, 0, 0};
    w.U8(c.r), w.U8(c.g), w.U8(c.b);
  }
  w.U8(0), w.U8(planes), w.Le16(bytes_per_line), w.Le16(1);
  w.PadTo(128);
  // A scanline holds each plane's line in turn, each line zero-padded to bytes_per_line.
  for (int y = 0; y < kHeight; ++y) {
    for (int p = 0; p < planes; ++p) {
      Bytes line(bytes_per_line, 0);
      for (int x = 0; x < kWidth; ++x) {
        if (bits == 8 && planes == 1) line[x] = static_cast<std::uint8_t>(IndexAt(x, y));
        else if (bits == 8) {
          const Rgb c = ColourAt(x, y);
          line[x] = p == 0 ? c.r : p == 1 ? c.g : c.b;
        } else if (planes == 1) {
          if (!BlackAt(x, y)) line[x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
        } else if ((IndexAt(x, y) >> p) & 1) {
          // Plane p holds bit p of the index, so index 3 sets planes 0 and 1, and planes 2 and 3
          // stay empty.
          line[x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
        }
      }
      for (std::uint8_t b : line) {
        // Red 200 is therefore written as 0xC1 0xC8. Other bytes go as literals, so nothing is
        // compressed.
        if (b >= 0xC0) w.U8(0xC1);  // such bytes must go as runs of one
        w.U8(b);
      }
    }
  }
  if (bits == 8 && planes == 1) {
    // Marker byte, then 256 RGB entries, 769 bytes at the end of the file.
    w.U8(12);
    for (int i = 0; i < 256; ++i) {
      const Rgb c = i < 4 ? kColours[i] : Rgb{0, 0, 0};
      w.U8(c.r), w.U8(c.g), w.U8(c.b);
    }
  }
  return w.bytes;
}

// SGI: RGB in three planes, plain or run-length coded with literal runs.
inline Bytes Sgi(bool rle) {
  Writer w;
  w.Be16(474), w.U8(rle ? 1 : 0), w.U8(1), w.Be16(3), w.Be16(kWidth), w.Be16(kHeight), w.Be16(3);
  w.Be32(0), w.Be32(255), w.PadTo(512);
  auto sample = [](int c, int x, int y) {
    const Rgb p = ColourAt(x, y);
    return c == 0 ? p.r : c == 1 ? p.g : p.b;
  };
  if (!rle) {
    for (int c = 0; c < 3; ++c)
      for (int r = 0; r < kHeight; ++r)
        for (int x = 0; x < kWidth; ++x) w.U8(sample(c, x, kHeight - 1 - r));
    return w.bytes;
  }
  // 9 offsets, then 9 lengths, then the rows. The first row starts at 512 + 9 × 8 = 584, and each
  // row is 7 bytes: a count, 5 samples and a zero terminator.
  const std::uint32_t rows = 3 * kHeight, row_len = kWidth + 2;
  const std::uint32_t first = 512 + rows * 8;
  for (std::uint32_t i = 0; i < rows; ++i) w.Be32(first + i * row_len);
  for (std::uint32_t i = 0; i < rows; ++i) w.Be32(row_len);
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < kHeight; ++r) {
      // The high bit marks a literal run of the 5 samples that follow.
      w.U8(0x80 | kWidth);
      for (int x = 0; x < kWidth; ++x) w.U8(sample(c, x, kHeight - 1 - r));
      w.U8(0);
    }
  return w.bytes;
}

// Icon holding a 32-bit image whose pixel (0,0) is fully transparent, or an 8-bit
// image whose mask makes pixel (0,0) transparent, or a PNG.
inline Bytes IcoBytes(int bits, const Bytes& png = {}) {
  Writer img;
  if (!png.empty()) {
    img.bytes = png;
  } else {
    // The height is doubled because the DIB holds the colour rows followed by the AND mask rows.
    DibHeader(img, kWidth, kHeight * 2, bits, 0, bits == 8 ? 4 : 0);
    if (bits == 8) Palette(img);
    for (int r = 0; r < kHeight; ++r) {
      const int y = kHeight - 1 - r;
      for (int x = 0; x < kWidth; ++x) {
        const Rgb c = ColourAt(x, y);
        if (bits == 8) img.U8(IndexAt(x, y));
        else img.U8(c.b), img.U8(c.g), img.U8(c.r), img.U8(x == 0 && y == 0 ? 0 : 255);
      }
      img.Align(4);
    }
    // The AND mask has one bit per pixel and 4-byte rows; only bit 0x80 of the top row is set. It
    // is written for 32-bit images too.
    for (int r = 0; r < kHeight; ++r) {
      const int y = kHeight - 1 - r;
      img.U8(y == 0 ? 0x80 : 0), img.U8(0), img.U8(0), img.U8(0);
    }
  }
  Writer w;
  w.Le16(0), w.Le16(1), w.Le16(1);
  w.U8(kWidth), w.U8(kHeight), w.U8(0), w.U8(0), w.Le16(1), w.Le16(bits);
  // The image starts after the 6-byte directory header and the 16-byte entry, at 22.
  w.Le32(static_cast<std::uint32_t>(img.bytes.size())), w.Le32(22);
  w.bytes.insert(w.bytes.end(), img.bytes.begin(), img.bytes.end());
  return w.bytes;
}

}  // namespace tessaly::test::pictures
