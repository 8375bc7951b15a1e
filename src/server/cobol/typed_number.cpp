#include "server/cobol/typed_number.hpp"

#include <algorithm>

#include "common/text.hpp"

namespace tessaly::cobol {

namespace {

bool AllDigits(std::string_view s) noexcept {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

/** A first group of thousands: one to three digits, and no leading 0 (nobody writes
 *  "0,500" for five hundred). */
bool FirstGroup(std::string_view s) noexcept { return !s.empty() && s.size() <= 3 && s[0] != '0' && AllDigits(s); }

/** The integer digits of text grouped by mark in threes, or nothing when the groups
 *  are not of that shape. */
bool Ungroup(std::string_view text, char mark, std::string& digits) {
  std::size_t at = text.find(mark);
  if (!FirstGroup(text.substr(0, at))) return false;
  digits.assign(text.substr(0, at));
  while (at != std::string_view::npos) {
    const std::size_t next = text.find(mark, at + 1);
    const std::string_view group = text.substr(at + 1, next == std::string_view::npos ? next : next - at - 1);
    if (group.size() != 3 || !AllDigits(group)) return false;
    digits.append(group);
    at = next;
  }
  return true;
}

}  // namespace

TypedNumber ReadTypedNumber(std::string_view value, char decimal_separator) {
  TypedNumber out;
  std::string_view s = Trim(value);
  if (s.empty()) return out;
  const auto not_a_number = [] {
    TypedNumber bad;
    bad.reading = NumberReading::NotANumber;
    return bad;
  };

  bool has_sign = false;
  if (s.front() == '+' || s.front() == '-') {
    out.negative = s.front() == '-';
    has_sign = true;
    s = Trim(s.substr(1));
  }
  if (!s.empty() && (s.back() == '+' || s.back() == '-')) {
    if (has_sign) return not_a_number();
    out.negative = s.back() == '-';
    s = Trim(s.substr(0, s.size() - 1));
  }

  std::size_t dots = 0, commas = 0, blanks = 0;
  for (const char c : s) {
    if (c == '.') ++dots;
    else if (c == ',') ++commas;
    else if (c == ' ') ++blanks;
    else if (c < '0' || c > '9') return not_a_number();
  }

  char decimal_mark = 0;
  char group_mark = 0;
  bool ambiguous = false;
  if (blanks > 0) {
    // Blanks group the digits; a mark beside them can only be the decimal one.
    if ((dots > 0 && commas > 0) || dots > 1 || commas > 1) return not_a_number();
    group_mark = ' ';
    decimal_mark = dots > 0 ? '.' : commas > 0 ? ',' : 0;
  } else if (dots > 0 && commas > 0) {
    decimal_mark = s[s.find_last_of(".,")];
    group_mark = decimal_mark == '.' ? ',' : '.';
    if ((decimal_mark == '.' ? dots : commas) > 1) return not_a_number();
  } else if (dots + commas > 1) {
    group_mark = dots > 0 ? '.' : ',';
  } else if (dots + commas == 1) {
    const char mark = dots > 0 ? '.' : ',';
    const std::size_t at = s.find(mark);
    const bool could_group = FirstGroup(s.substr(0, at)) && s.size() - at - 1 == 3;
    if (mark != decimal_separator && could_group) {
      // "1,234" under ".": 1234 or 1.234. The setting names "," the thousands
      // separator, so that is the reading; a factor of a thousand is never chosen
      // silently, the caller is told to log it.
      group_mark = mark;
      ambiguous = true;
    } else {
      decimal_mark = mark;
    }
  }

  const std::size_t point = decimal_mark != 0 ? s.find(decimal_mark) : std::string_view::npos;
  const std::string_view int_text = s.substr(0, point);
  const std::string_view dec_text = point == std::string_view::npos ? std::string_view() : s.substr(point + 1);
  if (!AllDigits(dec_text)) return not_a_number();
  if (group_mark != 0 && int_text.find(group_mark) != std::string_view::npos) {
    if (!Ungroup(int_text, group_mark, out.int_digits)) return not_a_number();
  } else {
    if (!AllDigits(int_text)) return not_a_number();
    out.int_digits.assign(int_text);
  }
  out.dec_digits.assign(dec_text);
  if (out.int_digits.empty() && out.dec_digits.empty()) return not_a_number();
  out.reading = ambiguous ? NumberReading::Ambiguous : NumberReading::Number;
  return out;
}

}  // namespace tessaly::cobol
