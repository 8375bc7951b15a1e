// TIFF pictures (and fax files, which are TIFF) through libtiff, read from memory.

#include "report/pictures/decoders.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

#include <tiffio.h>

namespace tessaly::report::picture_detail {

namespace {

// A read-only view of the picture bytes that libtiff reads through the callbacks below; pos may go
// past the end of the data.
struct MemoryFile {
  Bytes data;
  toff_t pos = 0;
};

tmsize_t MemRead(thandle_t h, void* buf, tmsize_t size) {
  auto* f = static_cast<MemoryFile*>(h);
  // A position at or past the end gives 0 bytes, which libtiff treats as a failed read.
  if (size <= 0 || f->pos >= f->data.size()) return 0;
  const auto n = std::min<toff_t>(static_cast<toff_t>(size), f->data.size() - f->pos);
  std::memcpy(buf, f->data.data() + f->pos, n);
  f->pos += n;
  return static_cast<tmsize_t>(n);
}
// The file is opened read-only, so any write attempt fails.
tmsize_t MemWrite(thandle_t, void*, tmsize_t) { return -1; }
toff_t MemSeek(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<MemoryFile*>(h);
  // Any whence other than SEEK_CUR or SEEK_END is treated as SEEK_SET.
  toff_t base = whence == SEEK_CUR ? f->pos : whence == SEEK_END ? f->data.size() : 0;
  // Offsets in a damaged file can be anything; clamping keeps pos meaningful.
  f->pos = off > ~toff_t{0} - base ? ~toff_t{0} : base + off;
  return f->pos;
}
int MemClose(thandle_t) { return 0; }
toff_t MemSize(thandle_t h) { return static_cast<MemoryFile*>(h)->data.size(); }
// Returning 0 refuses memory mapping, so libtiff reads through MemRead; the "m" in the open mode
// also asks it not to map the file.
int MemMap(thandle_t, void**, toff_t*) { return 0; }
void MemUnmap(thandle_t, void*, toff_t) {}

// Swallows libtiff's error and warning messages so nothing is printed; failures are reported from
// return values and TIFFRGBAImageOK's text instead.
int Quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

}  // namespace

TPictureResult DecodeTiff(Bytes data) {
  MemoryFile file{data, 0};
  std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> opts(TIFFOpenOptionsAlloc(),
                                                                    TIFFOpenOptionsFree);
  if (!opts) return TPictureResult::Failure("cannot decode TIFF picture: out of memory");
  // Caps any single allocation libtiff makes at 256 << 20 = 268,435,456 bytes.
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts.get(), 256 << 20);
  TIFFOpenOptionsSetErrorHandlerExtR(opts.get(), Quiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(opts.get(), Quiet, nullptr);
  std::unique_ptr<TIFF, void (*)(TIFF*)> tif(
      TIFFClientOpenExt("picture", "rm", &file, MemRead, MemWrite, MemSeek, MemClose, MemSize,
                        MemMap, MemUnmap, opts.get()),
      TIFFClose);
  if (!tif) return TPictureResult::Failure("cannot decode TIFF picture: not a TIFF file");
  std::uint32_t w = 0, h = 0;
  // w and h stay 0 when a tag is missing; SizeAcceptable then decides.
  TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h);
  if (!SizeAcceptable(w, h)) return TPictureResult::Failure("cannot decode TIFF picture: bad size");
  char why[1024] = "";
  if (!TIFFRGBAImageOK(tif.get(), why))
    return TPictureResult::Failure(std::string("cannot decode TIFF picture: ") + why);
  std::vector<std::uint32_t> raster(static_cast<std::size_t>(w) * h);
  // ORIENTATION_TOPLEFT gives rows from the top, matching TRasterImage; the final 1 stops at the
  // first error instead of returning a partial picture.
  if (!TIFFReadRGBAImageOriented(tif.get(), w, h, raster.data(), ORIENTATION_TOPLEFT, 1))
    return TPictureResult::Failure("cannot decode TIFF picture: damaged data");
  TRasterImage out(static_cast<int>(w), static_cast<int>(h));
  for (std::size_t i = 0; i < raster.size(); ++i) {
    const std::uint32_t p = raster[i];
    // libtiff hands back colours already multiplied by alpha.
    const unsigned clear = 255 - TIFFGetA(p);
    std::uint8_t* dst = out.rgb.data() + i * 3;
    // Clamping keeps sums above 255 from wrapping around.
    dst[0] = static_cast<std::uint8_t>(std::min(255u, TIFFGetR(p) + clear));
    dst[1] = static_cast<std::uint8_t>(std::min(255u, TIFFGetG(p) + clear));
    dst[2] = static_cast<std::uint8_t>(std::min(255u, TIFFGetB(p) + clear));
  }
  return TPictureResult::Success(std::move(out));
}

}  // namespace tessaly::report::picture_detail
