// Device-independent bitmaps: the body of BMP files that stb_image refuses (RLE4,
// RLE8, OS/2 headers) and of icons. Every read is checked against the data.

#include "report/pictures/decoders.hpp"

#include <array>
#include <bit>
#include <cstdlib>

namespace tessaly::report::picture_detail {

namespace {

// Compression codes from the header's compression field. ReadHeader accepts only these five, and
// each only with a matching bit count.
constexpr std::uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3, kAlphaBitfields = 6;

// A colour channel described by its bit mask. shift is the position of the mask's lowest set bit,
// and bits is the width of the mask from there. Get uses them to scale a field to 0..255. A zero
// mask leaves both at 0, and Get then returns 0.
struct Channel {
  std::uint32_t mask = 0;
  int shift = 0;
  int bits = 0;
  explicit Channel(std::uint32_t m = 0) : mask(m) {
    if (m) {
      shift = std::countr_zero(m);
      bits = std::popcount(m >> shift);
    }
  }
  // Scales with rounding. For mask 0x03E0, shift is 5, bits is 5 and max is 31. A field of 31
  // gives (7905+15)/31 = 255, and a field of 16 gives (4080+15)/31 = 132.
  unsigned Get(std::uint32_t v) const {
    if (!mask) return 0;
    const std::uint32_t x = (v & mask) >> shift;
    // The 32-bit case is handled apart because shifting 1u by 32 is undefined in C++.
    const std::uint32_t max = bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1);
    return static_cast<unsigned>((static_cast<std::uint64_t>(x) * 255 + max / 2) / max);
  }
};

// What DecodeDib needs from either header form. palette_offset is where the colour table starts.
// It is also where the pixels start when the caller passes no pixel offset and the table is empty.
struct Header {
  int width = 0;
  int height = 0;
  bool top_down = false;
  int bit_count = 0;
  std::uint32_t compression = kRgb;
  std::size_t palette_offset = 0;
  int palette_entry = 4;  // bytes per colour table entry
  std::size_t palette_count = 0;
  Channel red, green, blue, alpha;
};

// Fills h from the header at offset at, or returns false with why set. The size checks are written
// as data.size() - at so that a large offset cannot wrap around.
bool ReadHeader(Bytes data, std::size_t at, int rows_override, Header& h, std::string& why) {
  if (at > data.size() || data.size() - at < 12) return why = "header truncated", false;
  const std::uint8_t* p = data.data() + at;
  const std::uint32_t size = Le32(p);
  std::uint32_t colours_used = 0;
  std::size_t after = at + size;
  // A 12-byte header has 16-bit sizes and 3-byte palette entries, and it has no compression field.
  // compression therefore stays kRgb, and top_down stays false.
  if (size == 12) {  // OS/2 core header
    h.width = static_cast<int>(Le16(p + 4));
    h.height = static_cast<int>(Le16(p + 6));
    h.bit_count = static_cast<int>(Le16(p + 10));
    h.palette_entry = 3;
  } else {
    // Headers of 40 to 256 bytes share the first 40 bytes read here.
    if (size < 40 || size > 256 || data.size() - at < size) return why = "bad header", false;
    h.width = static_cast<std::int32_t>(Le32(p + 4));
    const auto height = static_cast<std::int32_t>(Le32(p + 8));
    // std::abs cannot represent the negation of INT32_MIN, so that height is refused before its
    // sign is taken.
    if (height == INT32_MIN) return why = "bad height", false;
    h.top_down = height < 0;
    h.height = std::abs(height);
    h.bit_count = static_cast<int>(Le16(p + 14));
    h.compression = Le32(p + 16);
    colours_used = Le32(p + 32);
    if (h.compression == kBitfields || h.compression == kAlphaBitfields) {
      const std::size_t masks = h.compression == kAlphaBitfields ? 4 : 3;
      const std::uint8_t* m = p + 40;
      // When the header is too short to hold the masks, they follow it. They are then checked
      // separately, and after moves past them. For example, a 40-byte header at 14 with kBitfields
      // has its masks at 54..65, and the palette offset becomes 66.
      if (size < 40 + masks * 4) {  // the masks follow a short header
        if (data.size() - after < masks * 4) return why = "masks truncated", false;
        m = data.data() + after;
        after += masks * 4;
      }
      h.red = Channel(Le32(m));
      h.green = Channel(Le32(m + 4));
      h.blue = Channel(Le32(m + 8));
      // The fourth mask is read only when the compression names it or the header is long enough
      // (56 bytes) to hold it.
      if (masks == 4 || size >= 56) h.alpha = Channel(Le32(m + 12));
    }
  }
  // The override is applied before the size check, so icons are checked with the real row count.
  if (rows_override > 0) h.height = rows_override;
  if (!SizeAcceptable(h.width, h.height)) return why = "bad size", false;
  switch (h.bit_count) {
    case 1: case 4: case 8: case 16: case 24: case 32: break;
    default: return why = "unsupported bit count", false;
  }
  const bool rle_ok = (h.compression == kRle8 && h.bit_count == 8) ||
                      (h.compression == kRle4 && h.bit_count == 4);
  const bool fields_ok = (h.compression == kBitfields || h.compression == kAlphaBitfields) &&
                         (h.bit_count == 16 || h.bit_count == 32);
  if (h.compression != kRgb && !rle_ok && !fields_ok) return why = "unsupported compression", false;
  // Plain 16-bit pixels get fixed five-bit masks, so they take the same Channel path as bitfield
  // pixels.
  if (h.compression == kRgb && h.bit_count == 16) {
    h.red = Channel(0x7C00), h.green = Channel(0x03E0), h.blue = Channel(0x001F);
  }
  if (h.bit_count <= 8) {
    const std::size_t max = std::size_t{1} << h.bit_count;
    // A non-zero colours-used value below 2^bit_count shortens the table. For example, 8 bits with
    // 16 colours used gives 16 entries. A value of 0 gives all 256.
    h.palette_count = colours_used && colours_used < max ? colours_used : max;
  }
  h.palette_offset = after;
  return true;
}

struct Palette {
  std::array<std::uint8_t, 256 * 3> rgb{};  // missing entries stay black
};

// Entries are stored blue, green, red, so they are swapped here. Reading stops at the first entry
// that would run past the data.
Palette ReadPalette(Bytes data, const Header& h) {
  Palette pal;
  for (std::size_t i = 0; i < h.palette_count; ++i) {
    const std::size_t at = h.palette_offset + i * h.palette_entry;
    if (at > data.size() || data.size() - at < 3) break;
    pal.rgb[i * 3] = data[at + 2];
    pal.rgb[i * 3 + 1] = data[at + 1];
    pal.rgb[i * 3 + 2] = data[at];
  }
  return pal;
}

// RLE pixels become palette indexes; pixels the stream skips keep index 0.
bool DecodeRle(Bytes data, std::size_t at, const Header& h, std::vector<std::uint8_t>& index,
                std::size_t& end) {
  // Every pixel starts at index 0, so pixels skipped by end-of-line or delta codes take palette
  // colour 0.
  index.assign(static_cast<std::size_t>(h.width) * h.height, 0);
  const bool four = h.compression == kRle4;
  long x = 0, y = 0;
  // Writes outside the bitmap are dropped, so an over-long run cannot write past index. x still
  // advances.
  auto put = [&](unsigned v) {
    if (x < h.width && y < h.height) index[static_cast<std::size_t>(y) * h.width + x] = static_cast<std::uint8_t>(v);
    ++x;
  };
  std::size_t p = at;
  // The loop also ends once all rows are filled, so a stream without an end-of-bitmap code still
  // finishes.
  while (p + 1 < data.size() && y < h.height) {
    const unsigned n = data[p], c = data[p + 1];
    p += 2;
    if (n > 0) {
      // An encoded run repeats c n times. For RLE4 it alternates the high and low nibbles of c,
      // starting with the high one.
      for (unsigned i = 0; i < n; ++i) put(four ? (i % 2 ? c & 15 : c >> 4) : c);
    } else if (c == 0) {
      x = 0, ++y;
    } else if (c == 1) {
      break;
    } else if (c == 2) {
      // A delta moves x right and y forward by the next two bytes.
      if (p + 1 >= data.size()) return false;
      x += data[p], y += data[p + 1];
      p += 2;
    } else {
      // A code of 3 or more is an absolute run of c literal pixels. For RLE4 with c = 5, the run
      // takes 3 bytes plus 1 padding byte.
      const std::size_t bytes = four ? (c + 1) / 2 : c;
      if (data.size() - p < bytes) return false;
      for (unsigned i = 0; i < c; ++i) {
        const unsigned b = data[p + (four ? i / 2 : i)];
        put(four ? (i % 2 ? b & 15 : b >> 4) : b);
      }
      p += bytes + (bytes & 1);  // runs are padded to 16 bits
    }
  }
  end = std::min(p, data.size());
  return true;
}

}  // namespace

TPictureResult DecodeDib(Bytes data, std::size_t info_offset, std::size_t pixel_offset,
                          int rows_override, TDibExtras* extras) {
  Header h;
  std::string why;
  if (!ReadHeader(data, info_offset, rows_override, h, why))
    return TPictureResult::Failure("cannot decode bitmap: " + why);
  const Palette pal = ReadPalette(data, h);
  if (pixel_offset == 0) pixel_offset = h.palette_offset + h.palette_count * h.palette_entry;
  if (pixel_offset > data.size()) return TPictureResult::Failure("cannot decode bitmap: no pixels");

  TRasterImage out(h.width, h.height);
  std::vector<std::uint8_t> alpha;
  bool any_alpha = false;
  // The alpha buffer starts at 255, so pixels that are never written stay opaque.
  const bool alpha_channel = h.bit_count == 32 && (h.compression == kRgb || h.alpha.mask != 0);
  if (alpha_channel) alpha.assign(static_cast<std::size_t>(h.width) * h.height, 255);
  // Rows are stored bottom-up unless the header height was negative.
  auto row_of = [&](long stored) { return h.top_down ? stored : h.height - 1 - stored; };
  std::size_t end = 0;

  if (h.compression == kRle4 || h.compression == kRle8) {
    std::vector<std::uint8_t> index;
    if (!DecodeRle(data, pixel_offset, h, index, end))
      return TPictureResult::Failure("cannot decode bitmap: RLE data truncated");
    for (int y = 0; y < h.height; ++y)
      for (int x = 0; x < h.width; ++x) {
        const unsigned i = index[static_cast<std::size_t>(y) * h.width + x];
        std::uint8_t* dst = out.Pixel(x, static_cast<int>(row_of(y)));
        dst[0] = pal.rgb[i * 3], dst[1] = pal.rgb[i * 3 + 1], dst[2] = pal.rgb[i * 3 + 2];
      }
  } else {
    // Rows are padded to whole 32-bit words. For example, width 3 at 24 bits gives (72+31)/32*4 =
    // 12 bytes.
    const std::size_t stride = ((static_cast<std::size_t>(h.width) * h.bit_count + 31) / 32) * 4;
    // Dividing instead of multiplying stride by height keeps the comparison from overflowing.
    if ((data.size() - pixel_offset) / stride < static_cast<std::size_t>(h.height))
      return TPictureResult::Failure("cannot decode bitmap: pixel data truncated");
    // Icons use this end offset to find their mask.
    end = pixel_offset + stride * h.height;
    for (int y = 0; y < h.height; ++y) {
      const std::uint8_t* row = data.data() + pixel_offset + stride * y;
      const int out_y = static_cast<int>(row_of(y));
      for (int x = 0; x < h.width; ++x) {
        std::uint8_t* dst = out.Pixel(x, out_y);
        if (h.bit_count <= 8) {
          // Packed indexes are taken from the most significant bits first. For example, with 4
          // bits and x = 3, the index comes from row[1] with shift 0, which is the low nibble.
          const int per_byte = 8 / h.bit_count;
          const unsigned byte = row[x / per_byte];
          const int shift = (per_byte - 1 - x % per_byte) * h.bit_count;
          const unsigned i = (byte >> shift) & ((1u << h.bit_count) - 1);
          dst[0] = pal.rgb[i * 3], dst[1] = pal.rgb[i * 3 + 1], dst[2] = pal.rgb[i * 3 + 2];
        } else if (h.bit_count == 24) {
          const std::uint8_t* s = row + x * 3;
          dst[0] = s[2], dst[1] = s[1], dst[2] = s[0];
        } else if (h.bit_count == 32 && h.compression == kRgb) {
          const std::uint8_t* s = row + x * 4;
          dst[0] = s[2], dst[1] = s[1], dst[2] = s[0];
          alpha[static_cast<std::size_t>(out_y) * h.width + x] = s[3];
          any_alpha = any_alpha || s[3] != 0;
        } else {
          const std::uint32_t v = h.bit_count == 16 ? Le16(row + x * 2) : Le32(row + x * 4);
          dst[0] = static_cast<std::uint8_t>(h.red.Get(v));
          dst[1] = static_cast<std::uint8_t>(h.green.Get(v));
          dst[2] = static_cast<std::uint8_t>(h.blue.Get(v));
          if (alpha_channel) {
            alpha[static_cast<std::size_t>(out_y) * h.width + x] = static_cast<std::uint8_t>(h.alpha.Get(v));
            any_alpha = any_alpha || h.alpha.Get(v) != 0;
          }
        }
      }
    }
  }
  // A 32-bit bitmap whose alpha bytes are all 0 is an old opaque one.
  if (!any_alpha) alpha.clear();
  // In both branches, alpha is in output row order, so index i matches the i-th group of three
  // bytes in out.rgb.
  if (extras) {
    extras->alpha = std::move(alpha);
    extras->pixel_end = end;
  } else if (!alpha.empty()) {
    for (std::size_t i = 0; i < alpha.size(); ++i) {
      std::uint8_t* px = out.rgb.data() + i * 3;
      PutOverWhite(px, px[0], px[1], px[2], alpha[i]);
    }
  }
  return TPictureResult::Success(std::move(out));
}

TPictureResult DecodeBmpFile(Bytes data) {
  if (data.size() < 18 || data[0] != 'B' || data[1] != 'M')
    return TPictureResult::Failure("cannot decode bitmap: not a BMP file");
  // The BMP file header is 14 bytes, and the DIB header follows it. Its 32-bit field at offset 10
  // gives the pixel offset.
  return DecodeDib(data, 14, Le32(data.data() + 10), 0, nullptr);
}

}  // namespace tessaly::report::picture_detail
