// The one translation unit that holds stb_image: BMP, GIF, PNG, TGA and PSD pictures.

#include "report/pictures/decoders.hpp"

#include <algorithm>
#include <climits>
#include <memory>

#define STBI_NO_STDIO
#define STBI_NO_HDR
#define STBI_NO_LINEAR
#define STBI_NO_PNM
#define STBI_NO_PIC
// Matches the 65535 limit of the PNM reader; stb refuses larger dimensions itself, before
// SizeAcceptable is ever consulted.
#define STBI_MAX_DIMENSIONS 65535
#define STB_IMAGE_IMPLEMENTATION
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wcast-align"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#endif
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace tessaly::report::picture_detail {

namespace {

// stb_image reads zeros past the end of its data and so decodes a truncated file as a
// complete one. Feeding it through callbacks shows whether it ever asked for more.
struct Source {
  Bytes data;
  std::size_t pos = 0;
  // Set once stb asks for bytes beyond the end of the data; DecodeStb checks it after a decode
  // that otherwise succeeded.
  bool ran_out = false;

  static int read(void* user, char* out, int size) {
    auto* s = static_cast<Source*>(user);
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(size), s->data.size() - s->pos);
    // A short read at the end is normal; only a request that finds nothing left counts as running
    // out.
    if (n == 0 && size > 0) s->ran_out = true;
    std::copy_n(s->data.data() + s->pos, n, reinterpret_cast<std::uint8_t*>(out));
    s->pos += n;
    return static_cast<int>(n);
  }
  static void skip(void* user, int n) {
    auto* s = static_cast<Source*>(user);
    if (n < 0) {
      // A backward skip is clamped at the start of the data instead of wrapping pos below zero.
      s->pos -= std::min<std::size_t>(s->pos, static_cast<std::size_t>(-static_cast<long>(n)));
    } else if (static_cast<std::size_t>(n) > s->data.size() - s->pos) {
      // Skipping past the end also counts as running out, because stb skips over parts of the file
      // it believes are there.
      s->pos = s->data.size();
      s->ran_out = true;
    } else {
      s->pos += static_cast<std::size_t>(n);
    }
  }
  static int eof(void* user) {
    auto* s = static_cast<Source*>(user);
    return s->pos >= s->data.size();
  }
};

constexpr stbi_io_callbacks kCallbacks{Source::read, Source::skip, Source::eof};

}  // namespace

TPictureResult DecodeStb(Bytes data) {
  if (data.empty() || data.size() > static_cast<std::size_t>(INT_MAX))
    return TPictureResult::Failure("cannot decode an empty or oversized picture");
  int w = 0, h = 0, channels = 0;
  // Check the size before stb allocates anything for it.
  Source probe{data};
  if (!stbi_info_from_callbacks(&kCallbacks, &probe, &w, &h, &channels))
    return TPictureResult::Failure(std::string("cannot decode picture: ") + stbi_failure_reason());
  if (!SizeAcceptable(w, h)) return TPictureResult::Failure("cannot decode picture: too large");
  Source source{data};
  // Requesting 4 components makes stb always return RGBA, whatever the file stores, so the loop
  // below reads 4 bytes per pixel.
  std::unique_ptr<stbi_uc, void (*)(void*)> pixels(stbi_load_from_callbacks(&kCallbacks, &source, &w, &h, &channels, 4),
                                                   stbi_image_free);
  // The size is checked again because the load reports its own dimensions, which are not
  // guaranteed to match the probe.
  if (!pixels || !SizeAcceptable(w, h))
    return TPictureResult::Failure(std::string("cannot decode picture: ") + stbi_failure_reason());
  // stb fills missing bytes with zeros and still succeeds, so a truncated file is only detected
  // here.
  if (source.ran_out) return TPictureResult::Failure("cannot decode picture: data truncated");
  TRasterImage out(w, h);
  const stbi_uc* src = pixels.get();
  for (std::size_t i = 0, n = static_cast<std::size_t>(w) * h; i < n; ++i, src += 4)
    PutOverWhite(out.rgb.data() + i * 3, src[0], src[1], src[2], src[3]);
  return TPictureResult::Success(std::move(out));
}

}  // namespace tessaly::report::picture_detail
