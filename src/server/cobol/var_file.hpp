#pragma once
// The variable file a COBOL program receives: the project, the program, the report
// file, then each field of the program formatted as COBOL expects it. Also the
// reservation of the work file names, which must differ even for requests that
// arrive within the same hundredth of a second.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/http_project.hpp"
#include "common/work_folders.hpp"
#include "server/cobol/typed_number.hpp"

namespace tessaly::cobol {

/** A numeric field value as fixed digits: INT integer digits (leading zeros, leftmost
 *  digits dropped when too many), DEC decimal digits (trailing zeros, extra digits
 *  dropped), then "-" when signed and negative. No "+" and no separator is ever
 *  written. */
std::string FormatNumber(const TypedNumber& number, long long int_digits, long long dec_digits, bool is_signed);
/** The same for a value as typed, read by ReadTypedNumber; a value that is no number
 *  is 0. */
std::string FormatNumber(std::string_view value, long long int_digits, long long dec_digits, bool is_signed,
                         char decimal_separator = '.');

/** Where text may be cut to at most max_bytes without splitting a UTF-8 character:
 *  max_bytes, or the start of the character that would not fit whole. */
std::size_t Utf8CutPoint(std::string_view text, std::size_t max_bytes) noexcept;

/** The log line's text for a numeric field whose value is no number, or was read one
 *  of two ways: the program, the field and the value (shortened, control characters
 *  as "?"), and what the program gets. */
std::string NumberNote(std::string_view program, std::string_view field, std::string_view value,
                       const TypedNumber& number);

/** The lines of one field: "LLLL" + value, long values split over lines of 1024
 *  characters, sizes over 9999 over lines of "9999". A value longer than its size is
 *  cut at a character boundary and filled with blanks to the size; it never ends in
 *  "<" (it would join the next field: see ClientValue); "&" takes its place. */
std::vector<std::string> FieldLines(const ThttpParameter& field, std::string value, char decimal_separator = '.');

/** Creates a new empty work file in folder named by the clock ("hhnnsscc" of local
 *  time) plus extension, or, when that name is taken, by a variant of it that is
 *  free (the first six characters kept, the last two drawn from a counter): names
 *  stay eight characters and never wait for the clock to move on. The file is
 *  created exclusively (never through a symbolic link, mode 0600), so two servers
 *  sharing a folder never get the same name.
 *  content is written into it. Throws std::system_error when the folder cannot take
 *  a new file. */
std::filesystem::path ReserveWorkFile(const std::filesystem::path& folder, std::string_view extension,
                                      std::string_view content = {},
                                      std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

struct VarFileRequest {
  std::string project_code;
  std::string program_name;
  std::filesystem::path report_file;
  /** The program's fields; empty when the program is unknown (three lines only). */
  const THttpParameterList* fields = nullptr;
  /** The value of a field by name (decoded; empty when absent). */
  std::function<std::string(const std::string& name)> value_of;
  /** "." or, under UsePointFromLocale, DecimalSeparator(). */
  char decimal_separator = '.';
  /** Told a NumberNote for each numeric field whose value is no number or was
   *  ambiguous; may be empty. */
  std::function<void(const std::string& note)> note = nullptr;
};

/** The lines of a variable file. */
std::vector<std::string> VarFileLines(const VarFileRequest& request);

/** True for a project code or program name the server accepts: letters, digits, "_",
 *  "-" and ".", not starting with "." (no path, no blank, no line break). */
bool IsPlainName(std::string_view name) noexcept;

/** The file-name part of a prog value, cut at its first "." (the program lookup key). */
std::string ProgramLookupName(std::string_view program_name);

}  // namespace tessaly::cobol
