#include "server/cobol/var_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <system_error>

#include "common/text.hpp"
#include "common/text_charset.hpp"

namespace tessaly::cobol {

std::string FormatNumber(const TypedNumber& number, long long int_digits, long long dec_digits, bool is_signed) {
  std::string out;
  if (int_digits > 0) {
    const auto n = static_cast<std::size_t>(int_digits);
    const std::string& int_part = number.int_digits;
    if (int_part.size() < n) out.append(n - int_part.size(), '0').append(int_part);
    else out.append(int_part, int_part.size() - n, n);
  }
  if (dec_digits > 0) {
    const auto n = static_cast<std::size_t>(dec_digits);
    const std::string& dec_part = number.dec_digits;
    if (dec_part.size() < n) out.append(dec_part).append(n - dec_part.size(), '0');
    else out.append(dec_part, 0, n);
  }
  if (is_signed && number.negative) out.push_back('-');
  return out;
}

std::string FormatNumber(std::string_view value, long long int_digits, long long dec_digits, bool is_signed,
                         char decimal_separator) {
  TypedNumber number = ReadTypedNumber(value, decimal_separator);
  // A value that is no number goes as zero, as it always has; the caller logs it.
  if (number.reading == NumberReading::NotANumber) number = TypedNumber{};
  return FormatNumber(number, int_digits, dec_digits, is_signed);
}

std::size_t Utf8CutPoint(std::string_view text, std::size_t max_bytes) noexcept {
  return text.size() <= max_bytes ? text.size() : CharStart(text, max_bytes);
}

std::string NumberNote(std::string_view program, std::string_view field, std::string_view value,
                       const TypedNumber& number) {
  // The value is what a visitor typed: shortened, and without a byte that could end
  // the log line or start one of its own.
  constexpr std::size_t kShown = 40;
  auto shown = [](std::string_view text, std::size_t limit) {
    std::string out(text.substr(0, Utf8CutPoint(text, limit)));
    for (char& c : out)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    if (out.size() < text.size()) out += "...";
    return out;
  };
  std::string note = "Program " + shown(program, kShown) + ", field " + shown(field, kShown) + ": \"" +
                     shown(value, kShown) + "\" ";
  if (number.reading == NumberReading::NotANumber) return note + "is not a number; the program gets 0";
  std::string digits = number.int_digits;
  if (!number.dec_digits.empty()) digits += "." + number.dec_digits;
  return note + "is read as " + (number.negative ? "-" : "") + digits +
         " (thousands separated; it could have meant a decimal fraction)";
}

std::vector<std::string> FieldLines(const ThttpParameter& field, std::string value, char decimal_separator) {
  long long size = field.SizeValue();
  if (field.Type == "9") {
    const long long int_digits = field.IntValue();
    const long long dec_digits = field.DecValue();
    const bool is_signed = field.IsSigned();
    value = FormatNumber(value, int_digits, dec_digits, is_signed, decimal_separator);
    size = int_digits + (dec_digits > 0 ? dec_digits : 0) + (is_signed ? 1 : 0);
  }
  // A line break would end the field's line early and break the file for the program:
  // CR LF, and a lone CR or LF, all arrive as the four characters \r\n.
  value = ReplaceAll(value, "\r\n", "\n");
  std::replace(value.begin(), value.end(), '\r', '\n');
  value = ReplaceAll(value, "\n", "\\r\\n");
  for (char& c : value)
    if (c == '\t') c = ' ';
  if (size < 0) size = 0;
  if (value.size() > static_cast<std::size_t>(size)) {
    // The field's size counts bytes: a character that does not fit whole is left out
    // and blanks fill its place, so the program never gets half a character.
    value.resize(Utf8CutPoint(value, static_cast<std::size_t>(size)));
    // A cut that leaves a "<" at the field's end would let it meet the next field's
    // first character in the program's record: it goes as the start of "&lt;".
    if (!value.empty() && value.back() == '<') value.back() = '&';
    value.resize(static_cast<std::size_t>(size), ' ');
  }

  auto length_prefix = [](long long n) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04lld", n);
    return std::string(buf);
  };
  std::vector<std::string> lines;
  while (value.size() > 1024) {
    lines.push_back("1024" + value.substr(0, 1024));
    value.erase(0, 1024);
    size -= 1024;
    if (size < 1024) break;
  }
  while (size > 9999) {
    lines.push_back("9999" + value);
    value.clear();
    size -= 9999;
  }
  if (size > 0) lines.push_back(length_prefix(size) + value);
  return lines;
}

std::filesystem::path ReserveWorkFile(const std::filesystem::path& folder, std::string_view extension,
                                      std::string_view content, std::chrono::system_clock::time_point now) {
  static std::atomic<unsigned> counter{0};
  static constexpr std::string_view kDigits = "0123456789abcdefghijklmnopqrstuvwxyz";

  const std::time_t tt = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&tt, &tm);
  const auto centis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000 / 10;
  char clock_name[16];
  std::snprintf(clock_name, sizeof clock_name, "%02d%02d%02d%02d", tm.tm_hour, tm.tm_min, tm.tm_sec,
                static_cast<int>(centis));
  std::string name(clock_name, 8);

  constexpr unsigned kVariants = 36 * 36;
  for (unsigned attempt = 0; attempt <= kVariants; ++attempt) {
    if (attempt > 0) {
      const unsigned n = counter.fetch_add(1) % kVariants;
      name[6] = kDigits[n / 36];
      name[7] = kDigits[n % 36];
    }
    const std::filesystem::path path = folder / (name + std::string(extension));
    if (CreateWorkFile(path, content)) return path;
  }
  throw std::system_error(EEXIST, std::generic_category(),
                          "cannot create a work file in " + folder.string() + ": every name of this second is taken");
}

bool IsPlainName(std::string_view name) noexcept {
  if (name.empty() || name.front() == '.') return false;
  for (const char c : name) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                       c == '-' || c == '.';
    if (!plain) return false;
  }
  return true;
}

std::string ProgramLookupName(std::string_view program_name) {
  std::string_view name = program_name;
  if (auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  return std::string(name.substr(0, name.find('.')));
}

std::vector<std::string> VarFileLines(const VarFileRequest& request) {
  // The program reads its file line by line: a line break inside one of these would
  // shift every line after it (the report file it writes to among them).
  auto one_line = [](std::string text) {
    std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
    return text;
  };
  std::vector<std::string> lines = {one_line(request.project_code), one_line(request.program_name),
                                    one_line(request.report_file.string())};
  if (request.fields == nullptr) return lines;
  for (const ThttpParameter& field : *request.fields) {
    std::string value = request.value_of ? request.value_of(field.Name) : std::string();
    if (field.Type == "9" && request.note) {
      const TypedNumber number = ReadTypedNumber(value, request.decimal_separator);
      if (number.reading == NumberReading::NotANumber || number.reading == NumberReading::Ambiguous)
        request.note(NumberNote(request.program_name, field.Name, value, number));
    }
    for (auto& line : FieldLines(field, std::move(value), request.decimal_separator)) lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace tessaly::cobol
