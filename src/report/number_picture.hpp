#pragma once
// Number pictures of PRINT PIC: "0" and "#" digit positions, "." for the decimal
// point, "," for thousands grouping, "E+"/"E-" exponents, quoted text and up to three
// ";" sections for positive, negative and zero values.

#include <string>
#include <string_view>

namespace tessaly::report {

/** Formats value with picture (already rewritten: "0" and "#", not "9" and "Z"),
 *  rounding half away from zero to the picture's decimals. An empty picture gives
 *  the shortest plain form of the number. */
std::string FormatNumberPicture(double value, std::string_view picture, char decimal_point = '.',
                                char thousand_separator = ',');

}  // namespace tessaly::report
