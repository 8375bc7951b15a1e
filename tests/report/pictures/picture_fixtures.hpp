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
  bool operator==(const Rgb&) const = default;
};

inline constexpr int kWidth = 5;   // odd, so that padded rows are exercised
inline constexpr int kHeight = 3;
inline constexpr std::array<Rgb, 4> kColours{{{200, 30, 40}, {20, 180, 60}, {10, 40, 220}, {250, 250, 250}}};

inline int index_at(int x, int y) { return (x + 2 * y) % 4; }
inline Rgb colour_at(int x, int y) { return kColours[index_at(x, y)]; }
inline Rgb grey_at(int x, int y) {
  const auto v = static_cast<std::uint8_t>(index_at(x, y) * 80);
  return {v, v, v};
}
inline bool black_at(int x, int y) { return (x + y) % 2 == 0; }
inline Rgb mono_at(int x, int y) { return black_at(x, y) ? Rgb{0, 0, 0} : Rgb{255, 255, 255}; }

class Writer {
 public:
  Bytes bytes;
  void u8(unsigned v) { bytes.push_back(static_cast<std::uint8_t>(v)); }
  void Le16(unsigned v) { u8(v & 0xFF), u8(v >> 8); }
  void Le32(std::uint32_t v) { Le16(v & 0xFFFF), Le16(v >> 16); }
  void Be16(unsigned v) { u8(v >> 8), u8(v & 0xFF); }
  void Be32(std::uint32_t v) { Be16(v >> 16), Be16(v & 0xFFFF); }
  void Text(const std::string& s) { bytes.insert(bytes.end(), s.begin(), s.end()); }
  void pad_to(std::size_t n) {
    while (bytes.size() < n) u8(0);
  }
  void align(std::size_t n) {
    while (bytes.size() % n) u8(0);
  }
};

// A BITMAPINFOHEADER; height negative for top-down rows.
inline void dib_header(Writer& w, int width, int height, int bits, std::uint32_t compression, std::uint32_t colours) {
  w.Le32(40), w.Le32(static_cast<std::uint32_t>(width)), w.Le32(static_cast<std::uint32_t>(height));
  w.Le16(1), w.Le16(bits), w.Le32(compression), w.Le32(0), w.Le32(2835), w.Le32(2835);
  w.Le32(colours), w.Le32(0);
}
inline void palette(Writer& w) {
  for (const Rgb& c : kColours) w.u8(c.b), w.u8(c.g), w.u8(c.r), w.u8(0);
}
inline Bytes with_bmp_file_header(const Bytes& dib, std::uint32_t pixel_offset_in_dib) {
  Writer w;
  w.Text("BM"), w.Le32(static_cast<std::uint32_t>(14 + dib.size())), w.Le32(0), w.Le32(14 + pixel_offset_in_dib);
  w.bytes.insert(w.bytes.end(), dib.begin(), dib.end());
  return w.bytes;
}

inline Bytes bmp24(bool top_down) {
  Writer d;
  dib_header(d, kWidth, top_down ? -kHeight : kHeight, 24, 0, 0);
  for (int r = 0; r < kHeight; ++r) {
    const int y = top_down ? r : kHeight - 1 - r;
    for (int x = 0; x < kWidth; ++x) d.u8(colour_at(x, y).b), d.u8(colour_at(x, y).g), d.u8(colour_at(x, y).r);
    d.align(4);
  }
  return with_bmp_file_header(d.bytes, 40);
}

// 8-bit run-length coded: row 0 stored as literal pixels (absolute mode), the others
// as runs of one pixel each, then end of bitmap.
inline Bytes bmp_rle8() {
  Writer d;
  dib_header(d, kWidth, kHeight, 8, 1, 4);
  palette(d);
  const std::uint32_t pixels = static_cast<std::uint32_t>(d.bytes.size());
  for (int r = 0; r < kHeight; ++r) {
    const int y = kHeight - 1 - r;
    if (r == 0) {
      d.u8(0), d.u8(kWidth);
      for (int x = 0; x < kWidth; ++x) d.u8(index_at(x, y));
      d.u8(0);  // pad the odd run to 16 bits
    } else {
      for (int x = 0; x < kWidth; ++x) d.u8(1), d.u8(index_at(x, y));
    }
    d.u8(0), d.u8(0);
  }
  d.u8(0), d.u8(1);
  return with_bmp_file_header(d.bytes, pixels);
}

inline Bytes bmp_rle4() {
  Writer d;
  dib_header(d, kWidth, kHeight, 4, 2, 4);
  palette(d);
  const std::uint32_t pixels = static_cast<std::uint32_t>(d.bytes.size());
  for (int r = 0; r < kHeight; ++r) {
    const int y = kHeight - 1 - r;
    for (int x = 0; x < kWidth; x += 2) {
      const int n = x + 1 < kWidth ? 2 : 1;
      d.u8(n), d.u8((index_at(x, y) << 4) | (n == 2 ? index_at(x + 1, y) : 0));
    }
    d.u8(0), d.u8(0);
  }
  d.u8(0), d.u8(1);
  return with_bmp_file_header(d.bytes, pixels);
}

// 1-bit bitmap, palette 0 = black, 1 = white.
inline Bytes bmp1() {
  Writer d;
  dib_header(d, kWidth, kHeight, 1, 0, 2);
  d.Le32(0), d.Le32(0x00FFFFFF);
  for (int r = 0; r < kHeight; ++r) {
    const int y = kHeight - 1 - r;
    unsigned byte = 0;
    for (int x = 0; x < kWidth; ++x)
      if (!black_at(x, y)) byte |= 0x80u >> x;
    d.u8(byte), d.u8(0), d.u8(0), d.u8(0);
  }
  return with_bmp_file_header(d.bytes, 48);
}

// GIF whose LZW stream resets before every pixel, so that every code has 3 bits.
inline Bytes gif() {
  Writer w;
  w.Text("GIF89a"), w.Le16(kWidth), w.Le16(kHeight), w.u8(0x81), w.u8(0), w.u8(0);
  for (const Rgb& c : kColours) w.u8(c.r), w.u8(c.g), w.u8(c.b);
  w.u8(0x2C), w.Le16(0), w.Le16(0), w.Le16(kWidth), w.Le16(kHeight), w.u8(0);
  w.u8(2);  // minimum code size
  std::vector<unsigned> codes;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) codes.push_back(4), codes.push_back(static_cast<unsigned>(index_at(x, y)));
  codes.push_back(5);
  Bytes packed;
  unsigned acc = 0, bits = 0;
  for (unsigned c : codes) {
    acc |= c << bits, bits += 3;
    while (bits >= 8) packed.push_back(static_cast<std::uint8_t>(acc & 0xFF)), acc >>= 8, bits -= 8;
  }
  if (bits) packed.push_back(static_cast<std::uint8_t>(acc));
  w.u8(static_cast<unsigned>(packed.size()));
  w.bytes.insert(w.bytes.end(), packed.begin(), packed.end());
  w.u8(0), w.u8(0x3B);
  return w.bytes;
}

inline Bytes tga() {
  Writer w;
  w.u8(0), w.u8(0), w.u8(2), w.pad_to(12), w.Le16(kWidth), w.Le16(kHeight), w.u8(24), w.u8(0);
  for (int r = 0; r < kHeight; ++r) {  // rows from the bottom
    const int y = kHeight - 1 - r;
    for (int x = 0; x < kWidth; ++x) w.u8(colour_at(x, y).b), w.u8(colour_at(x, y).g), w.u8(colour_at(x, y).r);
  }
  return w.bytes;
}

inline Bytes psd() {
  Writer w;
  w.Text("8BPS"), w.Be16(1), w.pad_to(12), w.Be16(3), w.Be32(kHeight), w.Be32(kWidth), w.Be16(8), w.Be16(3);
  w.Be32(0), w.Be32(0), w.Be32(0), w.Be16(0);  // no colour data, resources or layers; raw pixels
  for (int c = 0; c < 3; ++c)
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const Rgb p = colour_at(x, y);
        w.u8(c == 0 ? p.r : c == 1 ? p.g : p.b);
      }
  return w.bytes;
}

// Portable maps; kind '1' to '6'.
inline Bytes pnm(char kind) {
  Writer w;
  w.Text(std::string("P") + kind + "\n# a comment\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n");
  if (kind != '1' && kind != '4') w.Text("255\n");
  for (int y = 0; y < kHeight; ++y) {
    unsigned byte = 0;
    for (int x = 0; x < kWidth; ++x) {
      const Rgb c = colour_at(x, y);
      const Rgb g = grey_at(x, y);
      switch (kind) {
        case '1': w.Text(black_at(x, y) ? "1" : "0"); break;
        case '2': w.Text(std::to_string(g.r) + " "); break;
        case '3': w.Text(std::to_string(c.r) + " " + std::to_string(c.g) + " " + std::to_string(c.b) + "\n"); break;
        case '4': byte |= black_at(x, y) ? 0x80u >> x : 0; break;
        case '5': w.u8(g.r); break;
        default: w.u8(c.r), w.u8(c.g), w.u8(c.b); break;
      }
    }
    if (kind == '4') w.u8(byte);
    if (kind == '1' || kind == '2') w.Text("\n");
  }
  return w.bytes;
}

// A binary greymap with 16-bit samples.
inline Bytes pgm16() {
  Writer w;
  w.Text("P5 " + std::to_string(kWidth) + " " + std::to_string(kHeight) + " 65535\n");
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) w.Be16(grey_at(x, y).r * 257u);
  return w.bytes;
}

// PCX with `planes` planes of `bits` bits; the 8-bit single plane form keeps its
// palette at the end of the file.
inline Bytes pcx(int bits, int planes) {
  Writer w;
  const int bytes_per_line = ((kWidth * bits + 7) / 8 + 1) & ~1;
  w.u8(0x0A), w.u8(5), w.u8(1), w.u8(bits), w.Le16(0), w.Le16(0), w.Le16(kWidth - 1), w.Le16(kHeight - 1);
  w.Le16(96), w.Le16(96);
  for (int i = 0; i < 16; ++i) {
    const Rgb c = i < 4 ? kColours[i] : Rgb{0, 0, 0};
    w.u8(c.r), w.u8(c.g), w.u8(c.b);
  }
  w.u8(0), w.u8(planes), w.Le16(bytes_per_line), w.Le16(1);
  w.pad_to(128);
  for (int y = 0; y < kHeight; ++y) {
    for (int p = 0; p < planes; ++p) {
      Bytes line(bytes_per_line, 0);
      for (int x = 0; x < kWidth; ++x) {
        if (bits == 8 && planes == 1) line[x] = static_cast<std::uint8_t>(index_at(x, y));
        else if (bits == 8) {
          const Rgb c = colour_at(x, y);
          line[x] = p == 0 ? c.r : p == 1 ? c.g : c.b;
        } else if (planes == 1) {
          if (!black_at(x, y)) line[x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
        } else if ((index_at(x, y) >> p) & 1) {
          line[x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
        }
      }
      for (std::uint8_t b : line) {
        if (b >= 0xC0) w.u8(0xC1);  // such bytes must go as runs of one
        w.u8(b);
      }
    }
  }
  if (bits == 8 && planes == 1) {
    w.u8(12);
    for (int i = 0; i < 256; ++i) {
      const Rgb c = i < 4 ? kColours[i] : Rgb{0, 0, 0};
      w.u8(c.r), w.u8(c.g), w.u8(c.b);
    }
  }
  return w.bytes;
}

// SGI: RGB in three planes, plain or run-length coded with literal runs.
inline Bytes sgi(bool rle) {
  Writer w;
  w.Be16(474), w.u8(rle ? 1 : 0), w.u8(1), w.Be16(3), w.Be16(kWidth), w.Be16(kHeight), w.Be16(3);
  w.Be32(0), w.Be32(255), w.pad_to(512);
  auto sample = [](int c, int x, int y) {
    const Rgb p = colour_at(x, y);
    return c == 0 ? p.r : c == 1 ? p.g : p.b;
  };
  if (!rle) {
    for (int c = 0; c < 3; ++c)
      for (int r = 0; r < kHeight; ++r)
        for (int x = 0; x < kWidth; ++x) w.u8(sample(c, x, kHeight - 1 - r));
    return w.bytes;
  }
  const std::uint32_t rows = 3 * kHeight, row_len = kWidth + 2;
  const std::uint32_t first = 512 + rows * 8;
  for (std::uint32_t i = 0; i < rows; ++i) w.Be32(first + i * row_len);
  for (std::uint32_t i = 0; i < rows; ++i) w.Be32(row_len);
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < kHeight; ++r) {
      w.u8(0x80 | kWidth);
      for (int x = 0; x < kWidth; ++x) w.u8(sample(c, x, kHeight - 1 - r));
      w.u8(0);
    }
  return w.bytes;
}

// Icon holding a 32-bit image whose pixel (0,0) is fully transparent, or an 8-bit
// image whose mask makes pixel (0,0) transparent, or a PNG.
inline Bytes ico(int bits, const Bytes& png = {}) {
  Writer img;
  if (!png.empty()) {
    img.bytes = png;
  } else {
    dib_header(img, kWidth, kHeight * 2, bits, 0, bits == 8 ? 4 : 0);
    if (bits == 8) palette(img);
    for (int r = 0; r < kHeight; ++r) {
      const int y = kHeight - 1 - r;
      for (int x = 0; x < kWidth; ++x) {
        const Rgb c = colour_at(x, y);
        if (bits == 8) img.u8(index_at(x, y));
        else img.u8(c.b), img.u8(c.g), img.u8(c.r), img.u8(x == 0 && y == 0 ? 0 : 255);
      }
      img.align(4);
    }
    for (int r = 0; r < kHeight; ++r) {
      const int y = kHeight - 1 - r;
      img.u8(y == 0 ? 0x80 : 0), img.u8(0), img.u8(0), img.u8(0);
    }
  }
  Writer w;
  w.Le16(0), w.Le16(1), w.Le16(1);
  w.u8(kWidth), w.u8(kHeight), w.u8(0), w.u8(0), w.Le16(1), w.Le16(bits);
  w.Le32(static_cast<std::uint32_t>(img.bytes.size())), w.Le32(22);
  w.bytes.insert(w.bytes.end(), img.bytes.begin(), img.bytes.end());
  return w.bytes;
}

}  // namespace tessaly::test::pictures
