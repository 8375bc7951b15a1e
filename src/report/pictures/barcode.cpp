/*
 * Turns a report's barcode request into a raster picture. MakeBarcode trims the value and checks
 * the size; Prepare then maps the type name to a Zint symbology and checks or reshapes the value.
 * Code 128 A and C get their symbol values computed here and drawn by Code128Modules, while every
 * other type goes through Zint, whose bitmap is read back as rows of dark and light modules. The
 * modules are widened to a whole number of pixels each, stretched to the requested height and
 * turned by a multiple of a quarter turn. Every refusal comes back as a failure result with its
 * reason.
 */
#include "report/pictures/barcode.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include <zint.h>

#include "common/text.hpp"

namespace tessaly::report {

namespace {

enum class Check { None, Ean13 };

struct Symbology {
  std::string_view name;
  int zint;
};

// The report's TYPE names. Code 128 B lets Zint choose its switches to set A; A and C
// are drawn here in their one set (see Code128Modules).
constexpr std::array<Symbology, 23> kSymbologies{{
    {"CODE25INTERLEAVED", BARCODE_C25INTER}, {"CODE25INDUSTRIAL", BARCODE_C25IND},
    {"CODE25MATRIX", BARCODE_C25STANDARD},   {"CODE39", BARCODE_CODE39},
    {"CODE39EXTENDED", BARCODE_EXCODE39},    {"CODE128A", BARCODE_CODE128},
    {"CODE128B", BARCODE_CODE128B},          {"CODE128C", BARCODE_CODE128},
    {"CODE93", BARCODE_CODE93},              {"CODE93EXTENDED", BARCODE_CODE93},
    {"CODEMSI", BARCODE_MSI_PLESSEY},        {"CODEPOSTNET", BARCODE_POSTNET},
    {"CODECODABAR", BARCODE_CODABAR},        {"CODEEAN8", BARCODE_EANX},
    {"CODEEAN13", BARCODE_EANX},             {"CODEUPCA", BARCODE_UPCA},
    {"CODEUPCE0", BARCODE_UPCE},             {"CODEUPCE1", BARCODE_UPCE},
    {"CODEUPCSUPP2", BARCODE_EANX},          {"CODEUPCSUPP5", BARCODE_EANX},
    {"CODEEAN128A", BARCODE_GS1_128},        {"CODEEAN128B", BARCODE_GS1_128},
    {"CODEEAN128C", BARCODE_GS1_128},
}};

// Unlike AllIn and AllBetween, which hold for an empty string, this is false for an empty one.
bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}
bool AllIn(std::string_view s, std::string_view allowed) {
  return std::all_of(s.begin(), s.end(), [&](char c) { return allowed.find(c) != std::string_view::npos; });
}
bool AllBetween(std::string_view s, unsigned lo, unsigned hi) {
  return std::all_of(s.begin(), s.end(), [&](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= lo && u <= hi;
  });
}

// Bar and space widths, in modules, of the Code 128 symbol characters 0-105 (103-105
// start sets A, B, C) and of the stop pattern (106).
constexpr std::array<std::string_view, 107> kCode128Widths{{
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212", "221213",
    "221312", "231212", "112232", "122132", "122231", "113222", "123122", "123221", "223211", "221132",
    "221231", "213212", "223112", "312131", "311222", "321122", "321221", "312212", "322112", "322211",
    "212123", "212321", "232121", "111323", "131123", "131321", "112313", "132113", "132311", "211313",
    "231113", "231311", "112133", "112331", "132131", "113123", "113321", "133121", "313121", "211331",
    "231131", "213113", "213311", "213131", "311123", "311321", "331121", "312113", "312311", "332111",
    "314111", "221411", "431111", "111224", "111422", "121124", "121421", "141122", "141221", "112214",
    "112412", "122114", "122411", "142112", "142211", "241211", "221114", "413111", "241112", "134111",
    "111242", "121142", "121241", "114212", "124112", "124211", "411212", "421112", "421211", "212141",
    "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311", "113141",
    "114131", "311141", "411131", "211412", "211214", "211232", "2331112",
}};
constexpr int kCode128StartA = 103, kCode128StartC = 105, kCode128Stop = 106;

// The modules (true = dark) of a Code 128 symbol: start, data, modulo-103 check, stop.
std::vector<bool> Code128Modules(int start, const std::vector<int>& values) {
  // The check value weights the start by 1 and each data value by its position: for set C with
  // "1234" (values 12, 34), 105 + 1*12 + 2*34 = 185 and 185 % 103 = 82.
  std::vector<int> symbols{start};
  int sum = start;
  for (std::size_t i = 0; i < values.size(); ++i) {
    symbols.push_back(values[i]);
    sum += static_cast<int>(i + 1) * values[i];
  }
  symbols.push_back(sum % 103);
  symbols.push_back(kCode128Stop);
  std::vector<bool> modules;
  for (int symbol : symbols) {
    bool dark = true;
    // Each width string alternates bar and space, starting with a bar, and each digit is a run of
    // that many modules; "212222" is 11 modules. The stop's seven widths begin and end with a bar,
    // so "1234" in set C gives 4 * 11 + 13 = 57 modules.
    for (char w : kCode128Widths[static_cast<std::size_t>(symbol)]) {
      modules.insert(modules.end(), static_cast<std::size_t>(w - '0'), dark);
      dark = !dark;
    }
  }
  return modules;
}

struct Prepared {
  int zint = BARCODE_EANX;
  std::string data;
  int input_mode = DATA_MODE;
  std::string error;  // set when the value is refused before Zint sees it
  // Code 128 A and C stay in their code set from start to stop, which Zint cannot be
  // asked for (it switches to C for runs of digits, to B for plain text): their symbol
  // characters are worked out here and drawn without Zint.
  int code128_start = 0;
  std::vector<int> code128_values;
};

// Shapes the value as Zint expects it for the symbology, or refuses it.
Prepared Prepare(std::string_view type, std::string value) {
  const std::string name = ToUpper(Trim(type));
  const auto it = std::find_if(kSymbologies.begin(), kSymbologies.end(),
                               [&](const Symbology& s) { return s.name == name; });
  // A blank or unknown type falls back to EAN-13, both for the checks below and for the Zint
  // symbology.
  const std::string_view kind = it == kSymbologies.end() ? "CODEEAN13" : it->name;
  Prepared p;
  p.zint = it == kSymbologies.end() ? BARCODE_EANX : it->zint;
  p.data = std::move(value);
  // The refusal is returned as the Prepared value with error set; MakeBarcode checks error before
  // drawing anything.
  auto refuse = [&](std::string why) {
    p.error = std::string(kind) + ": " + why;
    return p;
  };
  if (kind == "CODEEAN13") {
    if (!AllDigits(p.data) || (p.data.size() != 12 && p.data.size() != 13))
      return refuse("needs 12 digits (13 with a check digit)");
    // Only the first 12 digits are kept and the check digit is computed again, so a 13th digit
    // that was given is replaced, not checked. The dereference holds because the 12 digits were
    // just verified.
    p.data = p.data.substr(0, 12) + *Ean13CheckDigit(p.data.substr(0, 12));
    p.zint = BARCODE_EANX_CHK;
  } else if (kind == "CODEEAN8") {
    if (!AllDigits(p.data) || (p.data.size() != 7 && p.data.size() != 8))
      return refuse("needs 7 digits (8 with a check digit)");
    // Zint's _CHK variants take the data with its check digit included.
    if (p.data.size() == 8) p.zint = BARCODE_EANX_CHK;
  } else if (kind == "CODEUPCA") {
    if (!AllDigits(p.data) || (p.data.size() != 11 && p.data.size() != 12))
      return refuse("needs 11 digits (12 with a check digit)");
    if (p.data.size() == 12) p.zint = BARCODE_UPCA_CHK;
  } else if (kind == "CODEUPCE0" || kind == "CODEUPCE1") {
    const char system = kind.back();
    if (!AllDigits(p.data) || p.data.size() < 6 || p.data.size() > 8)
      return refuse("needs 6 digits (7 with the number system, 8 with a check digit)");
    // Six digits get the number system prepended, '0' or '1' from the type name: "123456" as
    // CODEUPCE1 becomes "1123456". Seven or eight digits must already start with it.
    if (p.data.size() == 6) p.data.insert(p.data.begin(), system);
    if (p.data[0] != system) return refuse(std::string("number system must be ") + system);
    if (p.data.size() == 8) p.zint = BARCODE_UPCE_CHK;
  } else if (kind == "CODEUPCSUPP2" || kind == "CODEUPCSUPP5") {
    const std::size_t n = kind.back() == '2' ? 2 : 5;
    if (!AllDigits(p.data) || p.data.size() != n) return refuse("needs " + std::to_string(n) + " digits");
  } else if (kind == "CODE128A") {
    if (!AllBetween(p.data, 0, 0x5F)) return refuse("lower-case letters are outside code set A");
    p.code128_start = kCode128StartA;
    // Set A values: controls 0x00-0x1F map to 64-95 and 0x20-0x5F map to 0-63, so TAB (9) gives 73
    // and 'A' (0x41) gives 33.
    for (char c : p.data) p.code128_values.push_back(c < 0x20 ? c + 64 : c - 0x20);
  } else if (kind == "CODE128B") {
    if (!AllBetween(p.data, 0x20, 0x7F)) return refuse("control characters are outside code set B");
  } else if (kind == "CODE128C") {
    if (!AllDigits(p.data) || p.data.size() % 2) return refuse("code set C needs an even number of digits");
    p.code128_start = kCode128StartC;
    for (std::size_t i = 0; i < p.data.size(); i += 2)
      p.code128_values.push_back((p.data[i] - '0') * 10 + (p.data[i + 1] - '0'));
  } else if (kind == "CODE93") {
    if (!AllIn(p.data, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ-. $/+%"))
      return refuse("character outside Code 93; use CODE93EXTENDED");
  } else if (kind == "CODECODABAR") {
    // Codabar needs start and stop characters; a plain value gets A ... A.
    auto is_guard = [](char c) { return c >= 'A' && c <= 'D'; };
    // "12345" becomes "A12345A", while "B123C" is kept as it is; a lone "A" is shorter than two
    // and becomes "AAA".
    if (p.data.size() < 2 || !is_guard(p.data.front()) || !is_guard(p.data.back())) p.data = "A" + p.data + "A";
  } else if (kind.starts_with("CODEEAN128")) {
    // GS1-128 data names its application identifiers: [01]... or (01)...
    if (p.data.starts_with("(")) p.input_mode = GS1_MODE | GS1PARENS_MODE;
    else if (p.data.starts_with("[")) p.input_mode = GS1_MODE;
    else return refuse("needs application identifiers such as (01) or [01]");
  }
  return p;
}

using SymbolPtr = std::unique_ptr<zint_symbol, void (*)(zint_symbol*)>;

TRasterImage Rotate(const TRasterImage& src, int angle) {
  // The angle is rounded to quarter turns and wrapped into 0-3, negatives included: -90 gives -1
  // and then 3, and 135 gives lround(1.5) = 2.
  const int quarter = ((static_cast<int>(std::lround(angle / 90.0)) % 4) + 4) % 4;
  if (quarter == 0) return src;
  const bool swap = quarter % 2 == 1;
  // Odd quarter turns swap width and height.
  TRasterImage out(swap ? src.height : src.width, swap ? src.width : src.height);
  for (int y = 0; y < src.height; ++y)
    for (int x = 0; x < src.width; ++x) {
      int ox = x, oy = y;
      // Counter-clockwise, as every angle of the report turns.
      if (quarter == 1) ox = y, oy = src.width - 1 - x;
      else if (quarter == 2) ox = src.width - 1 - x, oy = src.height - 1 - y;
      else ox = src.height - 1 - y, oy = x;
      // Each pixel is three bytes.
      std::copy_n(src.Pixel(x, y), 3, out.Pixel(ox, oy));
    }
  return out;
}

}  // namespace

std::optional<char> Ean13CheckDigit(std::string_view twelve_digits) {
  if (twelve_digits.size() != 12 || !AllDigits(twelve_digits)) return std::nullopt;
  int sum = 0;
  // Even positions weigh 1 and odd ones 3. For "400638133393" the sum is 89, so the digit is (10 -
  // 9) % 10 = 1; the outer % 10 turns a sum that is a multiple of 10 into 0 rather than 10.
  for (std::size_t i = 0; i < 12; ++i) sum += (twelve_digits[i] - '0') * (i % 2 ? 3 : 1);
  return static_cast<char>('0' + (10 - sum % 10) % 10);
}

int BarcodeModuleWidth(int modules, int target_pixels) {
  if (modules <= 0) return 1;
  // The division floors and never goes below 1. For example, 95 modules in 200 px give 2 px each
  // (190 px), while 95 modules in 50 px give 1 px each, which is 95 px and wider than the target.
  return std::max(1, target_pixels / modules);
}

TPictureResult MakeBarcode(const TBarcodeRequest& request) {
  const std::string value(Trim(request.value));
  if (value.empty()) return TPictureResult::Failure("blank barcode value");
  // Inches become pixels at 96 per inch; because the checks are written as a negated range, a NaN
  // size is refused too.
  const double w_px = request.width * 96, h_px = request.height * 96;
  if (!(w_px >= 1 && w_px <= 65535 && h_px >= 1 && h_px <= 65535))
    return TPictureResult::Failure("barcode size out of range");
  Prepared p = Prepare(request.type, value);
  if (!p.error.empty()) return TPictureResult::Failure("cannot encode barcode " + p.error);

  // One row of modules (one value per module, true = dark) and, for symbols whose
  // bars differ in height, every row of Zint's bitmap.
  std::vector<bool> dark;
  int modules = 0, rows = 1;
  if (p.code128_start != 0) {
    dark = Code128Modules(p.code128_start, p.code128_values);
    modules = static_cast<int>(dark.size());
  } else {
    SymbolPtr symbol(ZBarcode_Create(), ZBarcode_Delete);
    if (!symbol) return TPictureResult::Failure("cannot encode barcode: out of memory");
    symbol->symbology = p.zint;
    symbol->input_mode = p.input_mode;
    symbol->show_hrt = 0;
    symbol->output_options = BARCODE_NO_QUIET_ZONES;
    symbol->scale = 0.5f;  // one pixel per module; the module width is applied below
    symbol->guard_descent = 0;
    symbol->option_2 = 0;  // no optional check characters
    const int rc = ZBarcode_Encode_and_Buffer(symbol.get(), reinterpret_cast<const unsigned char*>(p.data.data()),
                                              static_cast<int>(p.data.size()), 0);
    if (rc >= ZINT_ERROR || !symbol->bitmap || symbol->bitmap_width <= 0 || symbol->bitmap_height <= 0)
      return TPictureResult::Failure("cannot encode barcode: " + std::string(symbol->errtxt));
    modules = symbol->bitmap_width;
    rows = symbol->bitmap_height;
    dark.resize(static_cast<std::size_t>(modules) * rows);
    // Zint's bitmap holds three bytes per pixel, row by row, so i * 3 is the red byte of module i
    // % modules in row i / modules.
    for (std::size_t i = 0; i < dark.size(); ++i) dark[i] = symbol->bitmap[i * 3] < 128;  // black on white
  }

  const int module = BarcodeModuleWidth(modules, static_cast<int>(std::floor(w_px)));
  const int height = std::max(1, static_cast<int>(std::lround(h_px)));
  // Computed in long long, so a huge module count times height is refused before the image is
  // allocated.
  if (static_cast<long long>(modules) * module * height > kMaxBarcodePixels)
    return TPictureResult::Failure("barcode size out of range");
  TRasterImage out(modules * module, height);
  for (int y = 0; y < height; ++y) {
    // Output rows sample Zint's rows evenly: with 1 row every y reads row 0, and with 50 rows in
    // 100 px each Zint row fills two output rows.
    const int sy = static_cast<int>(static_cast<long long>(y) * rows / height);
    for (int m = 0; m < modules; ++m) {
      // Only dark modules are painted; light pixels stay as the new image holds them.
      if (!dark[static_cast<std::size_t>(sy) * modules + m]) continue;
      for (int k = 0; k < module; ++k) {
        std::uint8_t* dst = out.Pixel(m * module + k, y);
        dst[0] = dst[1] = dst[2] = 0;
      }
    }
  }
  return TPictureResult::Success(Rotate(out, request.angle));
}

}  // namespace tessaly::report
