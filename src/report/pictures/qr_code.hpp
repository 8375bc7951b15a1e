#pragma once
// QR codes of reports (ISO/IEC 18004): level L, no quiet zone, square modules.

#include <string>
#include <string_view>
#include <vector>

#include "report/pictures/picture_result.hpp"

namespace tessaly::report {

enum class TQrEncoding { Auto, Numeric, Alphanumeric, Iso88591, Utf8Bom };

/** ENCODING names: "AUTO", "NUMERIC", "ALPHANUMERIC", "ISO88591", "UTF8BOM";
 *  anything else is ISO88591. */
TQrEncoding QrEncodingFromName(std::string_view name);

/** Replaces every lf_escape by LF and every cr_escape by CR; a blank escape is not
 *  used. */
std::string ApplyQrEscapes(std::string_view text, std::string_view lf_escape, std::string_view cr_escape);

/** The bytes put in the symbol for a UTF-8 text: ISO-8859-1 (characters it
 *  lacks become '?') or UTF-8 after a byte-order mark. */
std::string QrPayload(std::string_view text, TQrEncoding encoding);

/** A symbol: size x size modules, true for dark, rows from the top. */
struct TQrSymbol {
  int size = 0;
  std::vector<bool> dark;
  std::string error;  // why there is no symbol
};

/** Encodes a UTF-8 text at level L in the data mode of the encoding. */
TQrSymbol EncodeQrSymbol(std::string_view text, TQrEncoding encoding);

struct TQrRequest {
  std::string value;
  std::string encoding;  // an ENCODING name
  double width = 0;      // inches
  double height = 0;     // inches
};

/** Draws the symbol into a width x 96 by height x 96 pixel picture from its top-left
 *  corner, with square modules: the scale is the picture's width over the columns
 *  when the picture is narrower than high, else its height over the rows. A blank
 *  value or data the mode cannot hold gives no picture and the reason. */
TPictureResult MakeQrCode(const TQrRequest& request);

}  // namespace tessaly::report
