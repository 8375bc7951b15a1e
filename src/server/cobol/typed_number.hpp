#pragma once
// A number as a visitor typed it into a numeric field, read so that its value is what
// the visitor meant whichever of "." and "," their habit makes the decimal mark.
//
// The rules, in order (the configured decimal separator is "." or ","; the other of
// the two is its thousands separator):
//   - blanks around the value and one sign, "+" or "-", before or after the digits
//     (blanks between sign and digits too) are allowed;
//   - when both "." and "," appear, the last of them is the decimal mark and must
//     appear once; the other one groups the integer digits ("1,234.56", "1.234,56");
//   - a mark that appears more than once groups the integer digits ("1,234,567");
//   - blanks between digits group them too ("1 234 567,5"); a mark beside them is then
//     the decimal mark;
//   - a single configured separator is the decimal mark ("12.5" under ".");
//   - a single other mark is the decimal mark when it cannot be a thousands separator:
//     fewer or more than three digits after it, none or more than three before it, or
//     a leading 0 ("1234,56" and "0,125" under "." are 1234.56 and 0.125);
//   - a single other mark that could be either ("1,234" under ".") is read as the
//     configured thousands separator, the reading the setting promises, and reported
//     as ambiguous so that the log can say how it was read;
//   - grouped digits come in threes after a first group of one to three digits;
//     anything else (letters, a second sign, groups of other sizes, no digit at all)
//     is not a number.

#include <string>
#include <string_view>

namespace tessaly::cobol {

enum class NumberReading {
  Empty,       ///< nothing but blanks: zero, as a field left empty
  Number,      ///< one reading only
  Ambiguous,   ///< read with the configured separator's meaning; the other was possible
  NotANumber,  ///< no reading: the value counts as zero
};

struct TypedNumber {
  NumberReading reading = NumberReading::Empty;
  bool negative = false;
  std::string int_digits;  ///< the integer digits as typed, grouping left out
  std::string dec_digits;  ///< the decimal digits as typed
};

/** Reads value by the rules above; decimal_separator is "." or ",". */
TypedNumber ReadTypedNumber(std::string_view value, char decimal_separator);

}  // namespace tessaly::cobol
