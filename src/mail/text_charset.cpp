/*
 * Checks UTF-8 one sequence at a time through SequenceAt and uses that check to choose a file's
 * charset and to repair text said to be UTF-8. IsValidUtf8 and ToUtf8 both step by the lengths
 * SequenceAt returns, while Windows-1252 text and invalid unnamed text go to Cp1252ToUtf8.
 */
#include "mail/text_charset.hpp"

#include "common/text.hpp"

namespace tessaly::mail {

namespace {

/** Length of the well-formed UTF-8 sequence at s[i], or 0 when there is none. */
std::size_t SequenceAt(std::string_view s, std::size_t i) noexcept {
  // Requires i < s.size(). C0, C1, F5..FF and continuation bytes are never accepted as leads, and
  // the second byte's range is narrowed for E0, ED, F0 and F4, e.g. E0 80 80 is refused because E0
  // needs A0..BF next.
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  std::size_t n = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) low = 0xA0;        // overlong
    else if (c == 0xED) high = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) low = 0x90;        // overlong
    else if (c == 0xF4) high = 0x8F;  // past U+10FFFF
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as malformed.
  if (i + n > s.size()) return 0;
  const auto second = static_cast<unsigned char>(s[i + 1]);
  if (second < low || second > high) return 0;
  for (std::size_t k = 2; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  return n;
}

}  // namespace

bool IsValidUtf8(std::string_view s) noexcept {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = SequenceAt(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::optional<TextCharset> CharsetNamed(std::string_view name) {
  const std::string n = ToUpper(Trim(name));
  if (n == "UTF-8" || n == "UTF8") return TextCharset::Utf8;
  if (n == "WINDOWS-1252" || n == "CP1252" || n == "ISO-8859-1" || n == "LATIN1") return TextCharset::Windows1252;
  return std::nullopt;
}

TextCharset DecideCharset(std::string_view bytes, std::optional<TextCharset> named) {
  if (named) return *named;
  return IsValidUtf8(bytes) ? TextCharset::Utf8 : TextCharset::Windows1252;
}

std::string ToUtf8(std::string_view text, TextCharset charset) {
  if (charset == TextCharset::Windows1252) return Cp1252ToUtf8(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = SequenceAt(text, i);
    if (n == 0) {
      // One U+FFFD per bad byte, then the scan resumes at the next byte: C3 followed by 'A' fails
      // at C3, giving U+FFFD then "A".
      out.append("\xEF\xBF\xBD");
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string AnyToUtf8(std::string_view text) {
  return IsValidUtf8(text) ? std::string(text) : Cp1252ToUtf8(text);
}

std::string MimeCharsetOf(std::string_view utf8) {
  // Any byte of 0x80 or more means non-ASCII, so only pure ASCII gets "us-ascii".
  for (unsigned char c : utf8)
    if (c >= 0x80) return "utf-8";
  return "us-ascii";
}

}  // namespace tessaly::mail
