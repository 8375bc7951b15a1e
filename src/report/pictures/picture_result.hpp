#pragma once
// What the picture makers hand back: a picture, or the reason there is none.

#include <string>

#include "report/raster_image.hpp"

namespace tessaly::report {

struct TPictureResult {
  TRasterImage image;
  /** Empty when image holds a picture; otherwise why nothing could be made. */
  std::string error;

  bool Ok() const noexcept { return error.empty() && !image.empty(); }

  static TPictureResult Failure(std::string why) {
    TPictureResult r;
    r.error = std::move(why);
    return r;
  }
  static TPictureResult Success(TRasterImage picture) {
    TPictureResult r;
    r.image = std::move(picture);
    return r;
  }
};

}  // namespace tessaly::report
