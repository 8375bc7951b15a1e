/*
 * Percent-encodes and decodes text in the variants named by UrlEncoding and UrlDecoding, byte by
 * byte with no locale or charset conversion. UrlEncode asks Stays whether a byte is written as
 * itself, writes a Form blank as "+", and writes every other byte as "%" and two hex digits.
 * PreEncoded input has its existing escapes copied through first, as measured by EscapeLength.
 * UrlDecode walks the text once, and each variant decides how "+", "%%" and a malformed escape are
 * read; Path also refuses NUL, CR and LF in its result.
 */
#include "common/url_codec.hpp"

#include <algorithm>

namespace tessaly {

namespace {

// Gives the value of one hexadecimal digit in either case, or -1 for any other character, which
// callers take as a malformed escape.
int HexValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Compares ASCII ranges directly, so unlike std::isalnum the answer does not depend on the locale,
// and bytes above 0x7F are never letters.
bool Alnum(unsigned char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool Stays(unsigned char c, UrlEncoding variant) noexcept {
  switch (variant) {
    case UrlEncoding::Form:
      // A blank is not in this list; UrlEncode turns it into "+" after this returns false.
      return Alnum(c) || std::string_view("!$'()*-.@_").find(static_cast<char>(c)) != std::string_view::npos;
    case UrlEncoding::Segment:
      return Alnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
    case UrlEncoding::Location:
      // A browser reads a backslash in an http URL as "/" (WHATWG URL): it is encoded.
      return c > 0x20 && c < 0x7f && c != '%' && c != '?' && c != '#' && c != '"' && c != '\\';
    case UrlEncoding::PreEncoded:
      // Every other byte, including blanks and control bytes, passes through unchanged; "%" only
      // gets here when it starts no escape.
      return c != '&' && c != '=' && c != '%';
    case UrlEncoding::CookieValue:
      // cookie-octet: %x21 / %x23-2B / %x2D-3A / %x3C-5B / %x5D-7E; "%" and "+" would
      // not read back as themselves.
      return c >= 0x21 && c <= 0x7e && c != '"' && c != ',' && c != ';' && c != '\\' && c != '%' && c != '+';
  }
  // Reached only for a value outside the enumerators; such a byte is then always escaped.
  return false;
}

// A NUL ends the name a system call sees; CR and LF would split a log line or a header.
bool RefusedInPath(char c) noexcept { return c == '\0' || c == '\r' || c == '\n'; }

// The length of the escape that starts at text[i] ("%%" or "%XX"), 0 when there is none.
std::size_t EscapeLength(std::string_view text, std::size_t i) noexcept {
  // "%%" takes the two characters; the bounds test keeps a "%" at the very end from reading past
  // the text.
  if (i + 1 < text.size() && text[i + 1] == '%') return 2;
  // "%XX" needs two more characters that are both hex digits: "%4g" or a trailing "%4" gives 0.
  if (i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) return 3;
  return 0;
}

}  // namespace

std::string UrlEncode(std::string_view text, UrlEncoding variant) {
  // Form alone writes lower-case digits, so "/" is "%2f" there and "%2F" in every other variant.
  const char* digits = variant == UrlEncoding::Form ? "0123456789abcdef" : "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    const auto c = static_cast<unsigned char>(ch);
    // In PreEncoded an escape already present is copied whole: "%41" stays "%41". A "%" that
    // starts none, as in "%4" at the end, falls through and becomes "%25".
    if (c == '%' && variant == UrlEncoding::PreEncoded) {
      if (const std::size_t n = EscapeLength(text, i); n > 0) {
        out.append(text, i, n);
        // Moves past the rest of the escape; the loop's ++i supplies the last step.
        i += n - 1;
        continue;
      }
    }
    if (Stays(c, variant)) {
      out.push_back(ch);
    } else if (c == ' ' && variant == UrlEncoding::Form) {
      out.push_back('+');
    } else {
      out.push_back('%');
      // The high nibble, then the low one: a byte 0xE9 gives "%E9" (or "%e9" in Form).
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
  }
  return out;
}

std::optional<std::string> UrlDecode(std::string_view text, UrlDecoding variant) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Path alone keeps "+" as written, since only query and form text use it for a blank.
    if (c == '+' && variant != UrlDecoding::Path) {
      out.push_back(' ');
      continue;
    }
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    // Only ProgramValue reads "%%" as one "%", which matches what PreEncoded copies through and
    // what CookieValue encodes.
    if (variant == UrlDecoding::ProgramValue && i + 1 < text.size() && text[i + 1] == '%') {
      out.push_back('%');
      ++i;
      continue;
    }
    // Both digits need the bounds test: in "%4" at the end, i + 2 is not below the size, so hi and
    // lo are -1 and nothing past the text is read.
    const int hi = i + 2 < text.size() ? HexValue(text[i + 1]) : -1;
    const int lo = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
    if (hi < 0 || lo < 0) {
      // Path and ProgramValue refuse the whole text, while Form keeps the "%" and goes on with the
      // next character, so "%zz" decodes to "%zz".
      if (variant != UrlDecoding::Form) return std::nullopt;
      out.push_back(c);
      continue;
    }
    const char byte = static_cast<char>(hi * 16 + lo);
    // Catches a decoded "%00", "%0D" or "%0A" as soon as it appears.
    if (variant == UrlDecoding::Path && RefusedInPath(byte)) return std::nullopt;
    out.push_back(byte);
    i += 2;
  }
  // Also refuses a NUL, CR or LF that came in the text raw rather than as an escape.
  if (variant == UrlDecoding::Path && std::any_of(out.begin(), out.end(), RefusedInPath)) return std::nullopt;
  return out;
}

}  // namespace tessaly
