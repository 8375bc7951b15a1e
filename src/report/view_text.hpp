#pragma once
// Texts of report files: the variable table, date and time pictures, the OEM
// conversion and the numbers that column totals add up.

#include <array>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::report {

/** NAME=value pairs in the order first set; names are trimmed, upper-cased and looked
 *  up without case; values lose their trailing blanks. */
class TViewVariables {
 public:
  void Set(std::string_view name, std::string_view value);
  /** Empty when absent. */
  std::string Get(std::string_view name) const;
  /** Index of the variable, or -1. */
  int Find(std::string_view name) const;
  int Count() const noexcept { return static_cast<int>(vars_.size()); }
  const std::string& NameAt(int i) const { return vars_[static_cast<std::size_t>(i)].name; }
  const std::string& ValueAt(int i) const { return vars_[static_cast<std::size_t>(i)].value; }
  /** Adds the number in text to the variable (numeric accumulation). */
  void Add(std::string_view name, std::string_view text, char decimal_point, std::string_view thousand_separator);
  /** Replaces the first "%NAME%" of each variable, in table order, until no "%" is left. */
  std::string Substitute(std::string text) const;

 private:
  struct Var {
    std::string name;
    std::string value;
  };
  std::vector<Var> vars_;
};

/** The month and weekday names date pictures print, as UTF-8 (the text a report carries
 *  whatever its file's encoding); "mmm" and "ddd" print their first three letters. */
struct TDateNames {
  std::array<std::string, 12> months;  ///< January first
  std::array<std::string, 7> days;     ///< Sunday first
};

/** The English names. */
const TDateNames& EnglishDateNames();

/** The names in the language of a translation file (a .lng file in lang/): each English name
 *  through its "Messages" section, so a name the file lacks, or a file that cannot be
 *  read, stays English. A name that is not UTF-8 is read as Windows-1252. */
TDateNames DateNamesOf(const std::filesystem::path& language_file);

/** Formats a moment with a picture of c, d, h, m, n, s, t, y (lower case); every other
 *  character is copied as it stands. */
std::string FormatDateTime(std::string_view picture, const std::tm& when,
                           const TDateNames& names = EnglishDateNames());

/** Code page 850 letters to their Windows-1252 equivalents; the extended pairs only
 *  with extended. */
std::string OemConvert(std::string_view text, bool extended);

/** A cell value as totals read it: blanks, "-" and the thousand separator are dropped,
 *  a "-" anywhere makes it negative, anything but digits, the decimal point and an
 *  exponent ("E+10", as stored totals beyond 10 integer digits carry) makes it 0. */
double CellNumber(std::string_view text, char decimal_point, std::string_view thousand_separator);

/** A total as it is stored: fixed notation, 10 significant digits, 18 decimals
 *  (scientific beyond 10 integer digits), with the given decimal point. */
std::string TotalText(double value, char decimal_point);

}  // namespace tessaly::report
