#pragma once
// RGB colours of the report: the colour forms a report may write and the blend a
// watermark uses.

#include <cstdint>
#include <string_view>

namespace tessaly::report {

struct TRpColor {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  friend bool operator==(const TRpColor&, const TRpColor&) = default;
};

inline constexpr TRpColor kBlack{0, 0, 0};
inline constexpr TRpColor kWhite{255, 255, 255};

/** Reads a colour: empty gives white; "RGB(r,g,b)" (any case); "#RRGGBB" (a pair that
 *  is not hexadecimal gives 0); otherwise a colour name with or without its "cl"
 *  prefix (Black .. White and the usual window colours). Unknown names give black. */
TRpColor ParseColor(std::string_view text);

/** Each component moved toward white by transparency tenths (0 = unchanged, 10 =
 *  white); values outside 0..10 are clamped. */
TRpColor BlendToWhite(TRpColor color, int transparency);

}  // namespace tessaly::report
