/*
 * Checks and decodes UTF-8 and maps it to and from Windows-1252 through one 32-entry table for
 * 0x80 to 0x9F. Every other byte below 0x100 stands for the code point of the same number.
 * SequenceLength is the one decoder that IsUtf8, NextCodePoint, the converters, CharCount and
 * CharStart all rest on. Its rules on overlong forms, surrogates and truncation therefore hold
 * everywhere.
 */
#include "common/text_charset.hpp"

#include <array>
#include <cstdint>
#include <cstring>

namespace tessaly {
namespace {

// 0x80..0x9F of Windows-1252; 0 marks the five undefined bytes.
constexpr std::array<char16_t, 32> kCp1252High{
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

bool IsContinuation(unsigned char c) noexcept { return (c & 0xC0) == 0x80; }

// The length of the well-formed sequence at i, or 0.
std::size_t SequenceLength(std::string_view s, std::size_t i, char32_t& code) noexcept {
  const auto c = static_cast<unsigned char>(s[i]);
  // The comma expression stores the byte as the code and returns length 1.
  if (c < 0x80) return code = c, 1;
  std::size_t len;
  char32_t min;
  // Leads C0 and C1 could only start overlong two-byte forms and are refused here, as are leads
  // from F5 up.
  if (c >= 0xC2 && c <= 0xDF)
    len = 2, code = c & 0x1F, min = 0x80;
  else if ((c & 0xF0) == 0xE0)
    len = 3, code = c & 0x0F, min = 0x800;
  else if (c >= 0xF0 && c <= 0xF4)
    len = 4, code = c & 0x07, min = 0x10000;
  else
    return 0;
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    const auto d = static_cast<unsigned char>(s[i + k]);
    if (!IsContinuation(d)) return 0;
    code = (code << 6) | (d & 0x3F);
  }
  // min refuses overlong forms: E0 80 80 decodes to 0, which is below 0x800. Surrogates and values
  // past 10FFFF are refused too, as is a sequence cut off by the end of the text at the check
  // above.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

std::optional<TextCharset> CharsetNamed(std::string_view name) {
  std::string n;
  for (char c : name)
    if (c != ' ' && c != '\t') n += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  if (n == "UTF-8" || n == "UTF8") return TextCharset::Utf8;
  if (n == "WINDOWS-1252" || n == "CP1252" || n == "ANSI" || n == "ISO-8859-1" || n == "LATIN1")
    return TextCharset::Windows1252;
  return std::nullopt;
}

bool HasHighBytes(std::string_view text) noexcept {
  // Asked of every line and every text drawn: eight bytes at a time.
  const char* p = text.data();
  std::size_t n = text.size();
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t word;
    // memcpy reads eight bytes at any alignment; the mask tests the top bit of each.
    std::memcpy(&word, p, 8);
    if (word & 0x8080808080808080ull) return true;
  }
  for (; n > 0; ++p, --n)
    if (static_cast<unsigned char>(*p) >= 0x80) return true;
  return false;
}

bool IsUtf8(std::string_view text) noexcept {
  char32_t code;
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t len = SequenceLength(text, i, code);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

char32_t NextCodePoint(std::string_view text, std::size_t& i) noexcept {
  char32_t code = 0xFFFD;
  const std::size_t len = SequenceLength(text, i, code);
  if (len == 0) {
    // A bad byte moves i by one only, so each byte of a broken run becomes its own U+FFFD and
    // decoding picks up at the next byte.
    ++i;
    return 0xFFFD;
  }
  i += len;
  return code;
}

void AppendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    // Example: U+00E9 gives 0xC0 | 3 = C3, then 0x80 | 0x29 = A9.
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

char32_t Cp1252ToUnicode(unsigned char c) noexcept {
  if (c >= 0x80 && c <= 0x9F) {
    const char16_t u = kCp1252High[c - 0x80];
    return u != 0 ? u : c;
  }
  return c;
}

int UnicodeToCp1252(char32_t code) noexcept {
  if (code < 0x80 || (code >= 0xA0 && code <= 0xFF)) return static_cast<int>(code);
  // A code point in 0x80 to 0x9F returns to its byte only when that slot is undefined in the
  // table. Otherwise the byte stands for another character, and the code point has no byte.
  if (code >= 0x80 && code <= 0x9F) return kCp1252High[code - 0x80] == 0 ? static_cast<int>(code) : -1;
  for (std::size_t k = 0; k < kCp1252High.size(); ++k)
    if (kCp1252High[k] == code) return static_cast<int>(0x80 + k);
  return -1;
}

std::string ToUtf8(std::string_view line, TextCharset charset) {
  if (!HasHighBytes(line)) return std::string(line);
  std::string out;
  out.reserve(line.size() + line.size() / 4);
  if (charset == TextCharset::Windows1252) {
    for (char c : line) AppendUtf8(out, Cp1252ToUnicode(static_cast<unsigned char>(c)));
    return out;
  }
  // Well-formed UTF-8 is copied; otherwise the text is rebuilt with each ill-formed byte as
  // U+FFFD.
  if (IsUtf8(line)) return std::string(line);
  for (std::size_t i = 0; i < line.size();) AppendUtf8(out, NextCodePoint(line, i));
  return out;
}

std::string AnyToUtf8(std::string_view text) {
  return IsUtf8(text) ? std::string(text) : Cp1252ToUtf8(text);
}

std::string Utf8ToCp1252(std::string_view text) {
  if (!HasHighBytes(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const int b = UnicodeToCp1252(NextCodePoint(text, i));
    // Ill-formed bytes decode as U+FFFD, which the code page lacks, so they also become '?'.
    out += b < 0 ? '?' : static_cast<char>(b);
  }
  return out;
}

std::size_t CharCount(std::string_view text) noexcept {
  std::size_t n = 0;
  // Each ill-formed byte counts as one character, since NextCodePoint moves past it alone.
  for (std::size_t i = 0; i < text.size(); ++n) NextCodePoint(text, i);
  return n;
}

std::size_t CharStart(std::string_view text, std::size_t pos) noexcept {
  if (pos >= text.size()) return text.size();
  // At most three continuation bytes belong to one character.
  std::size_t start = pos;
  while (start > 0 && pos - start < 3 && IsContinuation(static_cast<unsigned char>(text[start]))) --start;
  std::size_t i = start;
  NextCodePoint(text, i);
  // Example: in C3 A9, pos 1 backs up to 0, and the sequence decoded there ends at 2, past pos, so
  // 0 is the start. A stray continuation after an ASCII byte decodes that byte alone, which ends
  // at pos, so pos is returned.
  return i > pos ? start : pos;
}

}  // namespace tessaly
