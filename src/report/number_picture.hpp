#pragma once
// Number pictures of PRINT PIC: "0" and "#" digit positions, "." for the decimal
// point, "," for thousands grouping, "E+"/"E-" exponents, quoted text, up to three
// ";" sections for positive, negative and zero values, and the sign positions of COBOL
// edit pictures ("-" or "+" first, floating or not; "-", "+", CR or DB last).

#include <string>
#include <string_view>

namespace tessaly::report {

/** Formats value with picture (already rewritten: "0" and "#", not "9" and "Z"),
 *  rounding half away from zero to the picture's decimals. An empty picture gives
 *  the shortest plain form of the number. */
std::string FormatNumberPicture(double value, std::string_view picture, char decimal_point = '.',
                                std::string_view thousand_separator = ",");

}  // namespace tessaly::report
