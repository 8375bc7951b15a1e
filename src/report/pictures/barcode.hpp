#pragma once
// Linear barcodes of reports, drawn by Zint as black bars on white.

#include <optional>
#include <string>
#include <string_view>

#include "report/pictures/picture_result.hpp"

namespace tessaly::report {

/** A barcode as the report asks for it. Sizes in inches; angle in degrees,
 *  counter-clockwise, taken to the nearest quarter turn. */
struct TBarcodeRequest {
  std::string value;
  std::string type;  // "CODE39", "CODEEAN13"...; blank or unknown means EAN-13
  double width = 0;
  double height = 0;
  int angle = 0;
};

/** Draws the barcode into a picture whose width is a whole number of pixels per
 *  module, as close to width x 96 pixels as possible without exceeding it (one
 *  pixel per module when even that is too wide), and height x 96 pixels high; no
 *  human-readable text. A blank value, or a value the symbology cannot encode, gives
 *  no picture and the reason in error; nothing is thrown. */
TPictureResult MakeBarcode(const TBarcodeRequest& request);

/** The modulo-10 check digit of an EAN-13 code given its first 12 digits; nothing
 *  when the text is not 12 digits. */
std::optional<char> Ean13CheckDigit(std::string_view twelve_digits);

/** Pixels per module for a symbol of `modules` modules in `target_pixels`. */
int BarcodeModuleWidth(int modules, int target_pixels);

/** Largest barcode picture drawn, in pixels. */
inline constexpr long long kMaxBarcodePixels = 50'000'000;

}  // namespace tessaly::report
