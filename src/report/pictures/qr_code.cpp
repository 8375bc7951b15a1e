/*
 * Turns report text into QR code pictures. An encoding name picks a data mode, the text is
 * optionally unescaped, and QrPayload converts the UTF-8 text into the bytes stored in the symbol.
 * EncodeQrSymbol hands those bytes to libqrencode at level L and copies its modules into a
 * TQrSymbol. MakeQrCode then scales the modules into a white raster of the requested size in
 * inches. The libqrencode objects are held in unique_ptrs with the library's own free functions,
 * so every return path releases them.
 */
#include "report/pictures/qr_code.hpp"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

#include <qrencode.h>

#include "common/text.hpp"

namespace tessaly::report {

namespace {

using InputPtr = std::unique_ptr<QRinput, void (*)(QRinput*)>;
using CodePtr = std::unique_ptr<QRcode, void (*)(QRcode*)>;

std::string ErrorText(const char* what) {
  // The suffix depends on errno, so the caller must clear errno before calling the encoder;
  // otherwise a stale ERANGE would add the suffix.
  return std::string("cannot encode QR code: ") + what + (errno == ERANGE ? " (too much data)" : "");
}

}  // namespace

TQrEncoding QrEncodingFromName(std::string_view name) {
  // Leading and trailing blanks and letter case are ignored, so " utf8bom " gives Utf8Bom; any
  // unknown name falls back to Iso88591.
  const std::string n = ToUpper(Trim(name));
  if (n == "AUTO") return TQrEncoding::Auto;
  if (n == "NUMERIC") return TQrEncoding::Numeric;
  if (n == "ALPHANUMERIC") return TQrEncoding::Alphanumeric;
  if (n == "UTF8BOM") return TQrEncoding::Utf8Bom;
  return TQrEncoding::Iso88591;
}

std::string ApplyQrEscapes(std::string_view text, std::string_view lf_escape, std::string_view cr_escape) {
  std::string out(text);
  // LF escapes are replaced before CR escapes, so a CR escape that only appears after the first
  // replacement is still replaced. A whitespace-only escape is skipped, but a non-blank one is
  // used exactly as given.
  if (!Trim(lf_escape).empty()) out = ReplaceAll(out, lf_escape, "\n");
  if (!Trim(cr_escape).empty()) out = ReplaceAll(out, cr_escape, "\r");
  return out;
}

std::string QrPayload(std::string_view text, TQrEncoding encoding) {
  if (encoding == TQrEncoding::Utf8Bom) return "\xEF\xBB\xBF" + std::string(text);
  // ISO-8859-1 is the first 256 code points, in UTF-8 one byte or C2/C3 and one more;
  // the C1 controls among them are what the five bytes Windows-1252 leaves undefined
  // were read as, and go back as those bytes. Every other character is a '?'.
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i++]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      continue;
    }
    const bool latin1 = (c == 0xC2 || c == 0xC3) && i < text.size() &&
                        (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
    if (latin1) {
      // Two-byte sequences from C2 or C3 become the single code point; "é" is C3 A9, which gives
      // (3 << 6) | 0x29 = 0xE9.
      out += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(text[i++]) & 0x3F));
      continue;
    }
    // One '?' replaces a whole multi-byte character, because its continuation bytes are skipped; a
    // C2 or C3 byte at the end of the text, with nothing after it, also becomes '?'.
    out += '?';
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return out;
}

TQrSymbol EncodeQrSymbol(std::string_view text, TQrEncoding encoding) {
  TQrSymbol symbol;
  const std::string payload = QrPayload(text, encoding);
  CodePtr code(nullptr, QRcode_free);
  errno = 0;
  // QRcode_encodeString takes a C string, so a payload with an embedded NUL would be cut short;
  // such payloads go through the explicit input path instead, in byte mode.
  if (encoding == TQrEncoding::Auto && payload.find('\0') == std::string::npos) {
    // The encoder splits the data into numeric, alphanumeric and byte segments itself.
    code.reset(QRcode_encodeString(payload.c_str(), 0, QR_ECLEVEL_L, QR_MODE_8, 1));
  } else {
    InputPtr input(QRinput_new2(0, QR_ECLEVEL_L), QRinput_free);
    if (!input) return symbol.error = ErrorText("out of memory"), symbol;
    const QRencodeMode mode = encoding == TQrEncoding::Numeric        ? QR_MODE_NUM
                              : encoding == TQrEncoding::Alphanumeric ? QR_MODE_AN
                                                                      : QR_MODE_8;
    // Fails when the payload does not suit the mode, for example letters given for Numeric.
    if (QRinput_append(input.get(), mode, static_cast<int>(payload.size()),
                       reinterpret_cast<const unsigned char*>(payload.data())) != 0)
      return symbol.error = ErrorText("the text does not fit the data mode"), symbol;
    code.reset(QRcode_encodeInput(input.get()));
  }
  if (!code) return symbol.error = ErrorText("the encoder refused the text"), symbol;
  symbol.size = code->width;
  symbol.dark.resize(static_cast<std::size_t>(code->width) * code->width);
  // Only the lowest bit of each module byte marks a dark module; the higher bits carry other
  // encoder information and are dropped.
  for (std::size_t i = 0; i < symbol.dark.size(); ++i) symbol.dark[i] = code->data[i] & 1;
  return symbol;
}

TPictureResult MakeQrCode(const TQrRequest& request) {
  const std::string value(Trim(request.value));
  if (value.empty()) return TPictureResult::Failure("blank QR code value");
  // Inches become pixels at 96 per inch, so 1.5 inches gives 144 pixels; each side must be between
  // 1 and 16384 pixels.
  const long w = std::lround(request.width * 96), h = std::lround(request.height * 96);
  if (w < 1 || h < 1 || w > 16384 || h > 16384) return TPictureResult::Failure("QR code size out of range");
  const TQrSymbol symbol = EncodeQrSymbol(value, QrEncodingFromName(request.encoding));
  if (!symbol.error.empty()) return TPictureResult::Failure(symbol.error);

  TRasterImage out(static_cast<int>(w), static_cast<int>(h));
  // One scale is used for both axes, taken from the shorter side, so modules stay square and the
  // symbol fills the top-left square; with 96 x 96 pixels and 21 modules the scale is about 4.571.
  const double scale = static_cast<double>(w < h ? w : h) / symbol.size;
  // Module edges are rounded separately, so modules can differ by one pixel without gaps between
  // them; at that scale, module 1 spans pixels 5 to 8.
  auto edge = [&](int module) { return static_cast<int>(std::lround(module * scale)); };
  for (int r = 0; r < symbol.size; ++r)
    for (int c = 0; c < symbol.size; ++c) {
      if (!symbol.dark[static_cast<std::size_t>(r) * symbol.size + c]) continue;
      // Clamping to h and w keeps rounding at the last edge from writing outside the raster.
      for (int y = edge(r); y < std::min<long>(edge(r + 1), h); ++y)
        for (int x = edge(c); x < std::min<long>(edge(c + 1), w); ++x) {
          std::uint8_t* px = out.Pixel(x, y);
          px[0] = px[1] = px[2] = 0;
        }
    }
  return TPictureResult::Success(std::move(out));
}

}  // namespace tessaly::report
