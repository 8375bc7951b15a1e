#pragma once
// Pictures of reports: files decoded by their extension into 24-bit pictures.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "report/pictures/picture_result.hpp"

namespace tessaly::report {

/** The picture formats a report can show, chosen by file extension. */
enum class TPictureFormat { Unknown, Bmp, Jpeg, Gif, Png, Tiff, Tga, Psd, Pnm, Pcx, Ico, Sgi };

/** The format registered for an extension ("jpg", ".JPG", "qxf"...); Unknown when none. */
TPictureFormat PictureFormatForExtension(std::string_view extension);

/** Decodes a picture held in memory. Transparent pixels are laid over white. Never
 *  throws for bad data: a damaged, truncated or oversized picture gives an error. */
TPictureResult DecodePicture(std::span<const std::uint8_t> data, TPictureFormat format);

/** Reads and decodes a picture file, the format taken from its extension. */
TPictureResult LoadPicture(const std::filesystem::path& path);
/** Reads and decodes a resolved picture file (see TAllowedFolders) without following a
 *  link at its end, the format taken from the extension of the name it was asked by. */
TPictureResult LoadPicture(const std::filesystem::path& resolved, std::string_view extension);

struct TPictureSize {
  double width = 0;   // inches
  double height = 0;  // inches
};

/** The size a picture shows at when none is asked for: 96 pixels per inch. */
TPictureSize PictureNaturalSize(const TRasterImage& picture) noexcept;

/** Largest picture accepted, in pixels, so that a small file cannot claim gigabytes. */
inline constexpr long long kMaxPicturePixels = 50'000'000;

}  // namespace tessaly::report
