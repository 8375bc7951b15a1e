#include "report/view_text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common/lex_idioma.hpp"
#include "common/text.hpp"
#include "common/text_charset.hpp"

namespace tessaly::report {

// ---------------------------------------------------------------------------
// Variables

int TViewVariables::Find(std::string_view name) const {
  const std::string key = ToUpper(Trim(name));
  for (std::size_t i = 0; i < vars_.size(); ++i)
    if (vars_[i].name == key) return static_cast<int>(i);
  return -1;
}

void TViewVariables::Set(std::string_view name, std::string_view value) {
  const std::string key = ToUpper(Trim(name));
  if (key.empty()) return;
  std::string v(TrimRight(value));
  const int i = Find(key);
  if (i >= 0)
    vars_[static_cast<std::size_t>(i)].value = std::move(v);
  else
    vars_.push_back(Var{key, std::move(v)});
}

std::string TViewVariables::Get(std::string_view name) const {
  const int i = Find(name);
  return i < 0 ? std::string() : vars_[static_cast<std::size_t>(i)].value;
}

void TViewVariables::Add(std::string_view name, std::string_view text, char decimal_point,
                         std::string_view thousand_separator) {
  const std::string key = ToUpper(Trim(name));
  if (key.empty()) return;
  const double cell = CellNumber(text, decimal_point, thousand_separator);
  for (Var& v : vars_)
    if (v.name == key) {
      v.value = TotalText(CellNumber(v.value, decimal_point, thousand_separator) + cell, decimal_point);
      return;
    }
  vars_.push_back(Var{key, TotalText(cell, decimal_point)});
}

std::string TViewVariables::Substitute(std::string text) const {
  for (const Var& v : vars_) {
    if (text.find('%') == std::string::npos) break;
    const std::string ref = "%" + v.name + "%";
    const std::size_t at = Ifind(text, ref);
    if (at != std::string::npos) text.replace(at, ref.size(), v.value);
  }
  return text;
}

// ---------------------------------------------------------------------------
// Dates

namespace {

std::string TwoDigits(int v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d", v % 100);
  return buf;
}

/** The first three letters of a name, whole characters of its UTF-8. */
std::string_view Short(const std::string& name) {
  std::size_t end = 0;
  for (int letters = 0; letters < 3 && end < name.size(); ++letters) NextCodePoint(name, end);
  return std::string_view(name).substr(0, end);
}

}  // namespace

const TDateNames& EnglishDateNames() {
  static const TDateNames kEnglish{
      {"January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November",
       "December"},
      {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"}};
  return kEnglish;
}

TDateNames DateNamesOf(const std::filesystem::path& language_file) {
  TLexIdioma language;
  language.LanguageFile = language_file;
  // Report text travels as UTF-8; the shipped language files are Windows-1252, a
  // file saved as UTF-8 is taken as it is.
  auto translated = [&](const std::string& english) {
    std::string name = language.Message(english);
    if (!IsUtf8(name)) name = ToUtf8(name, TextCharset::Windows1252);
    return Trim(name).empty() ? english : name;
  };
  TDateNames names = EnglishDateNames();
  try {
    for (std::string& month : names.months) month = translated(month);
    for (std::string& day : names.days) day = translated(day);
  } catch (const std::exception&) {
    return EnglishDateNames();  // an unreadable file: the report still prints its dates
  }
  return names;
}

std::string FormatDateTime(std::string_view pic, const std::tm& t, const TDateNames& names) {
  std::string out;
  std::size_t i = 0;
  auto run = [&](char c) {
    std::size_t n = 0;
    while (i + n < pic.size() && pic[i + n] == c) ++n;
    return n;
  };
  const int year = t.tm_year + 1900;
  const int month = t.tm_mon >= 0 && t.tm_mon < 12 ? t.tm_mon : 0;
  const int wday = t.tm_wday >= 0 && t.tm_wday < 7 ? t.tm_wday : 0;
  while (i < pic.size()) {
    const char c = pic[i];
    std::size_t n = run(c);
    switch (c) {
      case 'd':
        if (n >= 6) {
          out += FormatDateTime("dddd, d mmmm yyyy", t, names);
          n = 6;
        } else if (n == 5) {
          out += FormatDateTime("dd/mm/yyyy", t);
        } else if (n == 4) {
          out += names.days[static_cast<std::size_t>(wday)];
        } else if (n == 3) {
          out += Short(names.days[static_cast<std::size_t>(wday)]);
        } else {
          out += n == 2 ? TwoDigits(t.tm_mday) : std::to_string(t.tm_mday);
        }
        break;
      case 'm':
        if (n >= 4) {
          out += names.months[static_cast<std::size_t>(month)];
          n = 4;
        } else if (n == 3) {
          out += Short(names.months[static_cast<std::size_t>(month)]);
        } else {
          out += n == 2 ? TwoDigits(month + 1) : std::to_string(month + 1);
        }
        break;
      case 'y':
        if (n >= 3) {
          out += std::to_string(year);
          n = std::min<std::size_t>(n, 4);
        } else {
          out += TwoDigits(year);
        }
        break;
      case 'h':
        n = std::min<std::size_t>(n, 2);
        out += n == 2 ? TwoDigits(t.tm_hour) : std::to_string(t.tm_hour);
        break;
      case 'n':
        n = std::min<std::size_t>(n, 2);
        out += n == 2 ? TwoDigits(t.tm_min) : std::to_string(t.tm_min);
        break;
      case 's':
        n = std::min<std::size_t>(n, 2);
        out += n == 2 ? TwoDigits(t.tm_sec) : std::to_string(t.tm_sec);
        break;
      case 't':
        n = std::min<std::size_t>(n, 2);
        out += FormatDateTime(n == 2 ? "hh:nn:ss" : "hh:nn", t);
        break;
      case 'c':
        n = 1;
        out += FormatDateTime("dd/mm/yyyy hh:nn:ss", t);
        break;
      default:
        n = 1;
        out += c;
    }
    i += n;
  }
  return out;
}

// ---------------------------------------------------------------------------
// OEM text

std::string OemConvert(std::string_view text, bool extended) {
  static constexpr std::array<std::pair<unsigned char, unsigned char>, 19> kMain = {{
      {0xA4, 0xF1}, {0xA5, 0xD1}, {0xA0, 0xE1}, {0x82, 0xE9}, {0xA1, 0xED}, {0xA2, 0xF3}, {0xA3, 0xFA},
      {0x84, 0xE4}, {0x89, 0xEB}, {0x8B, 0xEF}, {0x94, 0xF6}, {0x81, 0xFC}, {0x85, 0xE0}, {0x8A, 0xE8},
      {0x8D, 0xEC}, {0x95, 0xF2}, {0x97, 0xF9}, {0xA7, 0xBA}, {0xF8, 0xB0},
  }};
  static constexpr std::array<std::pair<unsigned char, unsigned char>, 6> kExtended = {{
      {0xA7, 0xBA}, {0xAB, 0xBD}, {0xAC, 0xBC}, {0xF3, 0xBE}, {0xFD, 0xB2}, {0xFC, 0xB3},
  }};
  std::string out(text);
  for (char& ch : out) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) continue;
    bool done = false;
    for (auto [from, to] : kMain)
      if (c == from) {
        ch = static_cast<char>(to);
        done = true;
        break;
      }
    if (done || !extended) continue;
    for (auto [from, to] : kExtended)
      if (c == from) {
        ch = static_cast<char>(to);
        break;
      }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Totals

double CellNumber(std::string_view text, char decimal_point, std::string_view thousand_separator) {
  bool negative = false;
  // The digits with "." for the decimal point; a cell rarely needs more than the buffer.
  char small[64];
  std::string large;
  std::size_t n = 0;
  // A stored total beyond 10 integer digits is written "d.dddddddddE+XX": its exponent
  // is read with it, or a running total would start again from 0.
  bool exponent = false;
  char last = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!thousand_separator.empty() && text.compare(i, thousand_separator.size(), thousand_separator) == 0) {
      i += thousand_separator.size() - 1;
      continue;
    }
    if (c == '-' && !(exponent && last == 'e')) {
      negative = true;
      continue;
    }
    // The blanks of is_blank, tested here as this runs for every total cell.
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    char d;
    if (c >= '0' && c <= '9')
      d = c;
    else if (c == decimal_point && !exponent)
      d = '.';
    else if ((c == 'E' || c == 'e') && !exponent && n > 0)
      d = 'e', exponent = true;
    else if ((c == '+' || c == '-') && exponent && last == 'e')
      d = c;
    else
      return 0;
    last = d;
    if (n < sizeof small) {
      small[n++] = d;
    } else {
      if (large.empty()) large.assign(small, n);
      large += d;
      ++n;
    }
  }
  const char* digits = large.empty() ? small : large.data();
  if (n == 0 || (n == 1 && digits[0] == '.')) return 0;
  // Zeros at the end of the decimals change nothing but make the number slow to read
  // (a stored total carries eighteen decimals).
  if (!exponent && std::find(digits, digits + n, '.') != digits + n)
    while (n > 1 && digits[n - 1] == '0') --n;
  double v = 0;
  const auto [end, ec] = std::from_chars(digits, digits + n, v);
  if (ec != std::errc() || end != digits + n || !std::isfinite(v)) return 0;
  return negative ? -v : v;
}

std::string TotalText(double value, char decimal_point) {
  if (!std::isfinite(value)) value = 0;
  char buf[512];
  // Rounded to 10 significant digits first, as the stored text carries no more.
  auto [e_end, e_ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 9);
  double rounded = 0;
  if (std::from_chars(buf, e_end, rounded).ec == std::errc::result_out_of_range) {
    // Beyond the largest double once rounded: infinite, as the C library reads it.
    rounded = std::copysign(HUGE_VAL, value);
  }
  std::string s;
  if (std::fabs(rounded) >= 1e10) {
    // "%.9E" without the process's locale: "1.234567890E+10", "INF".
    const auto end = std::to_chars(buf, buf + sizeof buf, rounded, std::chars_format::scientific, 9).ptr;
    s = ToUpper(std::string_view(buf, static_cast<std::size_t>(end - buf)));
  } else {
    // Digits beyond the tenth significant one are zeros, not binary noise.
    const int int_digits = rounded == 0 ? 1 : std::max(1, static_cast<int>(std::floor(std::log10(std::fabs(rounded)))) + 1);
    const int decimals = std::clamp(10 - int_digits, 0, 18);
    s.reserve(32);
    // buf holds "-d.ddddddddde+XX". From 1 up, the value printed with its ten digits
    // shows exactly those digits (a double is far closer than half the tenth digit to
    // the decimal it was read from), so they are moved around the point directly.
    const char* mantissa = buf[0] == '-' ? buf + 1 : buf;
    const int exponent = e_end - mantissa == 15 && mantissa[11] == 'e' && mantissa[12] == '+'
                             ? (mantissa[13] - '0') * 10 + (mantissa[14] - '0')
                             : -1;
    if (rounded != 0 && exponent >= 0 && exponent <= 9 && exponent == int_digits - 1) {
      if (mantissa != buf) s += '-';
      s += mantissa[0];
      s.append(mantissa + 2, static_cast<std::size_t>(exponent));
      if (exponent < 9) {  // else no decimals: the point comes below
        s += '.';
        s.append(mantissa + 2 + exponent, static_cast<std::size_t>(9 - exponent));
      }
    } else {
      const auto f_end = std::to_chars(buf, buf + sizeof buf, rounded, std::chars_format::fixed, decimals).ptr;
      s.assign(buf, f_end);
    }
    if (decimals == 0) s += '.';
    s.append(static_cast<std::size_t>(18 - decimals), '0');
  }
  for (char& c : s)
    if (c == '.') c = decimal_point;
  return s;
}

}  // namespace tessaly::report
