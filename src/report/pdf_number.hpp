#pragma once
// Numbers as the PDF file writes them: fixed decimals with "." whatever the
// process locale says.

#include <string>

#include "report/color.hpp"

namespace tessaly::report {

/** Appends v with exactly two decimals ("12.50", "-0.25", never "-0.00"). */
void AppendFixed2(std::string& out, double v);
std::string Fixed2(double v);
/** Appends v with the given number of decimals (0..9). */
void AppendFixed(std::string& out, double v, int decimals);

/** Appends an integer in decimal. */
void AppendInt(std::string& out, long long v);

/** Appends the three components of a colour as "r g b", each byte / 255 with two
 *  decimals. */
void AppendColor(std::string& out, TRpColor c);

/** Twips (1/1440 inch) to points (1/72 inch). */
constexpr double TwipsToPoints(double twips) { return twips / 20.0; }

}  // namespace tessaly::report
