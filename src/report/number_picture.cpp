/*
 * Formats a double by a picture of up to three ';' sections. FormatNumberPicture splits the
 * picture, reads a section into a Section with Analyse (which first removes the sign positions
 * through TakeSign), and picks the section from the value's sign and from whether it rounds to
 * zero. Render takes the digits from to_chars in fixed or scientific form and rounds them as
 * decimal text with RoundDigits. It then trims optional zeros and walks the section's text a
 * second time, emitting digits, point, separators, exponent and quoted text where the picture
 * places them.
 */
#include "report/number_picture.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "common/text.hpp"

namespace tessaly::report {
namespace {

struct Section {
  std::string text;         // without its sign positions
  std::string sign_front;   // "-" or "+" in the first position, empty when none
  std::string sign_back;    // "-", "+", "CR" or "DB" in the last position(s), empty when none
  int int_places = 0;
  int min_int = 0;  // digits always printed before the decimal point
  // dec_max counts every decimal position; dec_min is the index of the last '0' after the point,
  // so "0.0#" gives 1 and 2.
  int dec_max = 0;
  int dec_min = 0;
  bool grouping = false;
  bool scientific = false;
  // The minimum number of exponent digits, counted from the '0's after "E+" or "E-".
  int exp_digits = 0;
};

bool IsQuote(char c) { return c == '"' || c == '\''; }

// A ';' inside quotes does not split, and only the first two split, so a third stays as text in
// the zero section. At least one section is always returned.
std::vector<std::string_view> SplitSections(std::string_view picture) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  char quote = 0;
  for (std::size_t i = 0; i < picture.size(); ++i) {
    char c = picture[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (IsQuote(c)) {
      quote = c;
    } else if (c == ';' && out.size() < 2) {
      out.push_back(picture.substr(start, i - start));
      start = i + 1;
    }
  }
  out.push_back(picture.substr(start));
  return out;
}

// Whether the character at `at` lies inside quoted text (its quotes included).
bool Quoted(std::string_view text, std::size_t at) {
  char quote = 0;
  for (std::size_t i = 0; i <= at && i < text.size(); ++i) {
    if (quote) {
      if (text[i] == quote) {
        if (i == at) return true;
        quote = 0;
      }
    } else if (IsQuote(text[i])) {
      quote = text[i];
    }
  }
  return quote != 0;
}

bool EndsWithWord(std::string_view text, std::string_view word) {
  return text.size() >= word.size() && IEquals(text.substr(text.size() - word.size()), word) &&
         !Quoted(text, text.size() - word.size());
}

// COBOL programs write their edit pictures with sign positions: a "-" or "+" first or
// last, CR or DB last. Such a position shows the value's sign where the picture puts it,
// instead of being copied as text. A run of the leading sign ("---,--9.99") floats: its
// first symbol is the sign and the others are optional digits. A "-" among the digits
// stays text ("999-9999"), and so does the sign of an exponent.
void TakeSign(Section& s, std::string_view text) {
  // A leading sign excludes a trailing one. The floating run is turned into '#' positions with
  // commas kept: "---,--9.99" becomes sign "-" and text "##,##9.99".
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    s.sign_front = std::string(1, text.front());
    s.text = std::string(text.substr(1));
    for (char& c : s.text) {
      if (c == text.front())
        c = '#';
      else if (c != ',')
        break;
    }
    return;
  }
  if (EndsWithWord(text, "CR") || EndsWithWord(text, "DB")) {
    s.sign_back = ToUpper(text.substr(text.size() - 2));
  } else if (text.size() >= 1 && (text.back() == '-' || text.back() == '+') && !Quoted(text, text.size() - 1) &&
             !(text.size() >= 2 && (text[text.size() - 2] == 'E' || text[text.size() - 2] == 'e'))) {
    s.sign_back = std::string(1, text.back());
  }
  // The trailing sign's one or two characters are cut from the text.
  s.text = std::string(text.substr(0, text.size() - s.sign_back.size()));
}

// What a sign position prints: "-" and CR/DB only for negatives, blanks of their width
// otherwise, so signed and unsigned values line up; "+" always a sign.
std::string SignText(const std::string& symbol, bool negative) {
  if (negative) return symbol == "+" ? "-" : symbol;
  if (symbol == "+") return symbol;
  return std::string(symbol.size(), ' ');
}

// "#,##0.00" gives int_places 4 with the first '0' at position 3, hence min_int 1, and dec_min =
// dec_max = 2, with grouping set.
Section Analyse(std::string_view picture_section) {
  Section s;
  TakeSign(s, picture_section);
  const std::string_view text = s.text;
  bool after_dot = false;
  int first_zero = -1;
  int dec_pos = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (IsQuote(c)) {
      std::size_t end = text.find(c, i + 1);
      // An unclosed quote runs to the end of the section.
      i = end == std::string_view::npos ? text.size() : end;
      continue;
    }
    // Scanning stops at the exponent, so nothing after it counts as a digit position.
    if ((c == 'E' || c == 'e') && i + 1 < text.size() && (text[i + 1] == '+' || text[i + 1] == '-')) {
      s.scientific = true;
      for (std::size_t k = i + 2; k < text.size() && text[k] == '0'; ++k) ++s.exp_digits;
      break;
    }
    if (c == '0' || c == '#') {
      if (after_dot) {
        ++dec_pos;
        if (c == '0') s.dec_min = dec_pos;
        s.dec_max = dec_pos;
      } else {
        if (c == '0' && first_zero < 0) first_zero = s.int_places;
        ++s.int_places;
      }
    } else if (c == '.' && !after_dot) {
      after_dot = true;
    } else if (c == ',' && !after_dot) {
      s.grouping = true;
    }
  }
  // Every position from the first integer '0' to the point is always printed: "##0" shows at least
  // one digit.
  s.min_int = first_zero < 0 ? 0 : s.int_places - first_zero;
  return s;
}

// Shortest decimal form of a non-negative value, split at the point.
void DecimalDigits(double v, std::string& int_part, std::string& frac_part) {
  // Without a precision, to_chars gives the shortest decimal that reads back as v; 400 bytes fit
  // every finite double in fixed form.
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
  auto dot = s.find('.');
  int_part = std::string(s.substr(0, dot));
  frac_part = dot == std::string_view::npos ? std::string() : std::string(s.substr(dot + 1));
}

// Rounds the decimal digits half away from zero to `decimals` places.
void RoundDigits(std::string& int_part, std::string& frac_part, int decimals) {
  // Rounding works on the shortest decimal text, not on the binary value: 0.15 to one place looks
  // at '5' and gives "0.2". A carry can run through all digits: 9.96 to one place becomes "99",
  // then "00", then "100", giving int "10" and frac "0".
  const auto d = static_cast<std::size_t>(decimals);
  if (frac_part.size() <= d) {
    frac_part.append(d - frac_part.size(), '0');
    return;
  }
  const bool up = frac_part[d] >= '5';
  frac_part.resize(d);
  if (!up) return;
  std::string all = int_part + frac_part;
  int i = static_cast<int>(all.size()) - 1;
  for (; i >= 0; --i) {
    if (all[static_cast<std::size_t>(i)] == '9') {
      all[static_cast<std::size_t>(i)] = '0';
    } else {
      ++all[static_cast<std::size_t>(i)];
      break;
    }
  }
  if (i < 0) all.insert(all.begin(), '1');
  int_part = all.substr(0, all.size() - d);
  frac_part = all.substr(all.size() - d);
}

bool AllZero(const std::string& a, const std::string& b) {
  return std::all_of(a.begin(), a.end(), [](char c) { return c == '0'; }) &&
         std::all_of(b.begin(), b.end(), [](char c) { return c == '0'; });
}

std::string Render(const Section& s, double v, bool negative, char point, std::string_view sep) {
  std::string int_part, frac_part;
  int exponent = 0;
  if (s.scientific) {
    // lead is the number of integer positions (at least 1), and precision counts the digits after
    // the first one. 56789 with "00.00E+00" gives "5.679e+04", digits "5679" and exponent 4 - 1 =
    // 3, rendered as "56.79E+03".
    const int lead = std::max(1, s.int_places);
    const int precision = std::max(0, lead + s.dec_max - 1);
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, precision);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    auto e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e))
      if (c != '.') digits += c;
    int parsed = 0;
    // The '+' is stepped over because from_chars does not accept a leading plus.
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+'), sci.data() + sci.size(), parsed);
    exponent = v == 0 ? 0 : parsed - (lead - 1);
    int_part = digits.substr(0, static_cast<std::size_t>(lead));
    frac_part = digits.substr(static_cast<std::size_t>(lead));
  } else {
    DecimalDigits(v, int_part, frac_part);
    RoundDigits(int_part, frac_part, s.dec_max);
  }
  // Zeros are trimmed from the right, down to the dec_min positions that must show.
  while (static_cast<int>(frac_part.size()) > s.dec_min && !frac_part.empty() && frac_part.back() == '0')
    frac_part.pop_back();
  std::size_t nz = int_part.find_first_not_of('0');
  // Leading zeros are dropped and only min_int of them come back, so 0 with "#.##" has an empty
  // integer part.
  int_part = nz == std::string::npos ? std::string() : int_part.substr(nz);
  if (static_cast<int>(int_part.size()) < s.min_int)
    int_part.insert(0, static_cast<std::size_t>(s.min_int) - int_part.size(), '0');

  std::string out = SignText(s.sign_front, negative);
  const int len = static_cast<int>(int_part.size());
  // offset is the number of digits beyond the picture's positions. 12345 with "#,##0" has len 5
  // and offset 1, so the first position emits "1" and "2" together, and grouping counts digits
  // left from the end, giving "12,345". 5 with the same picture has offset -3, and its first three
  // positions print nothing.
  const int offset = len - s.int_places;
  auto emit_digit = [&](int j) {
    out += int_part[static_cast<std::size_t>(j)];
    const int after = len - 1 - j;
    if (s.grouping && after > 0 && after % 3 == 0) out += sep;
  };
  int k = 0;  // integer positions seen
  int f = 0;  // decimal positions seen
  bool after_dot = false;
  const std::string_view t = s.text;
  for (std::size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (IsQuote(c)) {
      std::size_t end = t.find(c, i + 1);
      if (end == std::string_view::npos) end = t.size();
      out.append(t.substr(i + 1, end - i - 1));
      i = end;
      continue;
    }
    if (s.scientific && (c == 'E' || c == 'e') && i + 1 < t.size() && (t[i + 1] == '+' || t[i + 1] == '-')) {
      out += c;
      if (exponent < 0)
        out += '-';
      else if (t[i + 1] == '+')
        out += '+';
      std::string e = std::to_string(std::abs(exponent));
      if (static_cast<int>(e.size()) < s.exp_digits) e.insert(0, static_cast<std::size_t>(s.exp_digits) - e.size(), '0');
      out += e;
      i += 1;
      while (i + 1 < t.size() && t[i + 1] == '0') ++i;
      continue;
    }
    if ((c == '0' || c == '#') && !after_dot) {
      const int idx = k + offset;
      if (k == 0)
        for (int j = 0; j < idx && j < len; ++j) emit_digit(j);
      if (idx >= 0 && idx < len) emit_digit(idx);
      ++k;
    } else if ((c == '0' || c == '#') && after_dot) {
      if (f < static_cast<int>(frac_part.size())) out += frac_part[static_cast<std::size_t>(f)];
      ++f;
    } else if (c == '.' && !after_dot) {
      after_dot = true;
      // A picture with no integer positions still prints the integer digits at the point, so 0.5
      // with ".00" gives ".50".
      if (s.int_places == 0)
        for (int j = 0; j < len; ++j) emit_digit(j);
      // The point appears only when decimals remain, so 3 with "#.##" gives "3".
      if (!frac_part.empty()) out += point;
    } else if (c == ',' && !after_dot) {
      // a flag, not a character of the result
    } else {
      out += c;
    }
  }
  // The trailing sign position, or its blanks, closes the text.
  return out + SignText(s.sign_back, negative);
}

}  // namespace

std::string FormatNumberPicture(double value, std::string_view picture, char decimal_point,
                                std::string_view thousand_separator) {
  // NaN and infinities print as 0.
  if (!std::isfinite(value)) value = 0;
  // An empty picture gives the shortest round-trip form, with the decimal point swapped in and no
  // grouping.
  if (picture.empty()) {
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    std::string s(buf, res.ptr);
    std::replace(s.begin(), s.end(), '.', decimal_point);
    return s;
  }
  std::vector<std::string_view> sections = SplitSections(picture);
  const Section positive = Analyse(sections[0]);

  // Zero is judged after rounding to the positive section's decimals.
  std::string ip, fp;
  DecimalDigits(std::fabs(value), ip, fp);
  if (!positive.scientific) RoundDigits(ip, fp, positive.dec_max);
  // With "0.00", -0.004 rounds to all zeros and is printed from the zero or positive section as
  // "0.00", never "-0.00". A scientific picture counts only an exact 0 as zero.
  const bool is_zero = value == 0 || (!positive.scientific && AllZero(ip, fp));

  if (is_zero) {
    if (sections.size() >= 3 && !sections[2].empty())
      return Render(Analyse(sections[2]), 0, false, decimal_point, thousand_separator);
    return Render(positive, 0, false, decimal_point, thousand_separator);
  }
  if (value < 0) {
    // The negative section receives the magnitude and adds no "-" itself.
    if (sections.size() >= 2 && !sections[1].empty())
      return Render(Analyse(sections[1]), -value, true, decimal_point, thousand_separator);
    const std::string magnitude = Render(positive, -value, true, decimal_point, thousand_separator);
    const bool signed_picture = !positive.sign_front.empty() || !positive.sign_back.empty();
    // -5 with "0-" gives "5-" from its own sign position; with "0" it gives "-5".
    return signed_picture ? magnitude : "-" + magnitude;
  }
  return Render(positive, value, false, decimal_point, thousand_separator);
}

}  // namespace tessaly::report
