/*
 * Maps picture file extensions to formats and hands the file's bytes to the matching decoder,
 * turning each picture into a 24-bit raster or an error text. Both LoadPicture overloads follow
 * the same order: find the format from the extension, read at most kMaxPictureFile bytes, decode,
 * and add the file name to any failure that came back without a reason. An unknown extension fails
 * before the file is opened. DecodePicture can also be called directly on bytes already in memory.
 * PictureNaturalSize converts a decoded raster into inches at 96 pixels per inch.
 */
#include "report/pictures/picture_loader.hpp"

#include <array>
#include <utility>

#include "common/files.hpp"
#include "common/text.hpp"
#include "report/pictures/decoders.hpp"

namespace tessaly::report {

namespace {

// The lookup is a linear, case-insensitive scan, so the order of entries does not matter; several
// extensions may share one format, and no entry is empty, so an empty extension gives Unknown.
constexpr std::array<std::pair<std::string_view, TPictureFormat>, 27> kExtensions{{
    {"bmp", TPictureFormat::Bmp},   {"dib", TPictureFormat::Bmp},   {"rle", TPictureFormat::Bmp},
    {"jpg", TPictureFormat::Jpeg},  {"jpeg", TPictureFormat::Jpeg}, {"jpe", TPictureFormat::Jpeg},
    {"jfif", TPictureFormat::Jpeg}, {"qxf", TPictureFormat::Jpeg},  {"gif", TPictureFormat::Gif},
    {"png", TPictureFormat::Png},   {"tif", TPictureFormat::Tiff},  {"tiff", TPictureFormat::Tiff},
    {"fax", TPictureFormat::Tiff},  {"tga", TPictureFormat::Tga},   {"psd", TPictureFormat::Psd},
    {"pnm", TPictureFormat::Pnm},   {"pbm", TPictureFormat::Pnm},   {"pgm", TPictureFormat::Pnm},
    {"ppm", TPictureFormat::Pnm},   {"pcx", TPictureFormat::Pcx},   {"ico", TPictureFormat::Ico},
    {"cur", TPictureFormat::Ico},   {"sgi", TPictureFormat::Sgi},   {"rgb", TPictureFormat::Sgi},
    {"rgba", TPictureFormat::Sgi},  {"bw", TPictureFormat::Sgi},    {"int", TPictureFormat::Sgi},
}};

// Report pictures are page decorations; anything this big is not one.
constexpr std::size_t kMaxPictureFile = 128u << 20;

}  // namespace

TPictureFormat PictureFormatForExtension(std::string_view extension) {
  // path::extension() returns the name with its dot, such as ".JPG", so one leading dot is dropped
  // before comparing; "JPG" and ".jpg" both give Jpeg.
  if (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
  for (const auto& [name, format] : kExtensions)
    if (IEquals(name, extension)) return format;
  return TPictureFormat::Unknown;
}

TPictureResult DecodePicture(std::span<const std::uint8_t> data, TPictureFormat format) {
  using namespace picture_detail;
  switch (format) {
    case TPictureFormat::Bmp: {
      // stb_image reads the common bitmaps; RLE and OS/2 ones go to our own reader,
      // which refuses truncated data as stb does.
      TPictureResult r = DecodeStb(data);
      // DecodeStb ends its error with "truncated" when the data ran out, so truncated bitmaps keep
      // stb's error and are not retried; any other stb failure, such as a bitmap layout it cannot
      // read, goes to DecodeBmpFile.
      return r.Ok() || r.error.ends_with("truncated") ? r : DecodeBmpFile(data);
    }
    case TPictureFormat::Jpeg: return DecodeJpeg(data);
    case TPictureFormat::Gif:
    case TPictureFormat::Png:
    case TPictureFormat::Tga:
    case TPictureFormat::Psd: return DecodeStb(data);
    case TPictureFormat::Tiff: return DecodeTiff(data);
    case TPictureFormat::Pnm: return DecodePnm(data);
    case TPictureFormat::Pcx: return DecodePcx(data);
    case TPictureFormat::Ico: return DecodeIco(data);
    case TPictureFormat::Sgi: return DecodeSgi(data);
    // Unknown leaves the switch and falls through to the failure below, just like a format that
    // has no case.
    case TPictureFormat::Unknown: break;
  }
  return TPictureResult::Failure("cannot decode picture: unsupported format");
}

TPictureResult LoadPicture(const std::filesystem::path& path) {
  // The format comes from the path's own extension; the read below follows links, unlike the other
  // overload.
  const TPictureFormat format = PictureFormatForExtension(path.extension().string());
  if (format == TPictureFormat::Unknown)
    return TPictureResult::Failure("cannot load picture " + path.string() + ": unsupported format");
  // The read is limited to kMaxPictureFile (128 << 20 = 134,217,728 bytes); a larger file or a
  // read error leaves data empty.
  const auto data = TryReadFile(path, kMaxPictureFile);
  if (!data) return TPictureResult::Failure("cannot read picture " + path.string());
  TPictureResult r = DecodePicture(
      {reinterpret_cast<const std::uint8_t*>(data->data()), data->size()}, format);
  // Ok() is also false when a decoder returns no error but an empty image, so this covers both
  // cases and names the file; a decoder's own error text is kept.
  if (!r.Ok() && r.error.empty()) r.error = "cannot decode picture " + path.string();
  return r;
}

TPictureResult LoadPicture(const std::filesystem::path& resolved, std::string_view extension) {
  const TPictureFormat format = PictureFormatForExtension(extension);
  if (format == TPictureFormat::Unknown)
    return TPictureResult::Failure("cannot load picture " + resolved.string() + ": unsupported format");
  // The extension comes from the name the picture was requested under, not from the resolved path,
  // which can have a different extension or none.
  const auto data = TryReadFileNofollow(resolved, kMaxPictureFile);
  if (!data) return TPictureResult::Failure("cannot read picture " + resolved.string());
  TPictureResult r = DecodePicture(
      {reinterpret_cast<const std::uint8_t*>(data->data()), data->size()}, format);
  if (!r.Ok() && r.error.empty()) r.error = "cannot decode picture " + resolved.string();
  return r;
}

TPictureSize PictureNaturalSize(const TRasterImage& picture) noexcept {
  if (picture.empty()) return {};
  // For example, a 192 x 96 pixel picture gives 2 x 1 inches.
  return {picture.width / 96.0, picture.height / 96.0};
}

}  // namespace tessaly::report
