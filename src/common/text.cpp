/*
 * Provides ASCII-only case mapping, case-blind comparison and search, blank trimming, integer
 * parsing, splitting, replacement, escaping and hex output over byte strings. Bytes above 0x7F
 * pass through every case rule unchanged.
 */
#include "common/text.hpp"

#include <algorithm>
#include <array>
#include <charconv>

namespace tessaly {

// Only a to z and A to Z move, by the 32 between the two ASCII ranges; any other byte comes back
// as it is.
char ToUpper(char c) noexcept { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
char ToLower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

std::string ToUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ToUpper(c);
  return out;
}

std::string ToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ToLower(c);
  return out;
}

bool IEquals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ToUpper(a[i]) != ToUpper(b[i])) return false;
  return true;
}

bool IStartsWith(std::string_view s, std::string_view prefix) noexcept {
  return s.size() >= prefix.size() && IEquals(s.substr(0, prefix.size()), prefix);
}

std::size_t Ifind(std::string_view haystack, std::string_view needle) noexcept {
  // An empty needle matches at 0.
  if (needle.empty()) return 0;
  if (needle.size() > haystack.size()) return std::string_view::npos;
  // Every start is tried from 0 while a whole window fits, so the first match found is the
  // leftmost.
  for (std::size_t i = 0; i + needle.size() <= haystack.size(); ++i)
    if (IEquals(haystack.substr(i, needle.size()), needle)) return i;
  return std::string_view::npos;
}

bool IsBlank(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view TrimLeft(std::string_view s) noexcept {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view TrimRight(std::string_view s) noexcept {
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view Trim(std::string_view s) noexcept { return TrimRight(TrimLeft(s)); }

// Example: "  a \t\n b  " trims to "a \t\n b" and becomes "a b". A blank is written only when a
// non-blank follows a run, so none ends the result.
std::string CollapseBlanks(std::string_view s) {
  s = Trim(s);
  std::string out;
  out.reserve(s.size());
  bool in_run = false;
  for (char c : s) {
    if (IsBlank(c)) {
      in_run = true;
      continue;
    }
    if (in_run) out.push_back(' ');
    in_run = false;
    out.push_back(c);
  }
  return out;
}

std::optional<long long> ParseInt(std::string_view s) noexcept {
  // from_chars rejects a leading '+', so one is dropped here. Overflow, an empty rest and trailing
  // bytes such as "12x" all give nothing.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  long long value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

long long StrToIntDef(std::string_view s, long long fallback) noexcept {
  return ParseInt(s).value_or(fallback);
}

// Every separator ends a piece, so "a,,b" gives a, empty, b, and an empty s gives one empty piece.
// n separators always give n + 1 pieces.
std::vector<std::string> Split(std::string_view s, char separator) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t pos = s.find(separator, start);
    if (pos == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

// Skips a run of separators, then takes up to the next one. ",a,,b," gives a and b, and an empty
// or all-separator s gives no pieces.
std::vector<std::string> SplitAny(std::string_view s, std::string_view separators) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t start = s.find_first_not_of(separators, i);
    if (start == std::string_view::npos) break;
    std::size_t end = s.find_first_of(separators, start);
    if (end == std::string_view::npos) end = s.size();
    out.emplace_back(s.substr(start, end - start));
    i = end;
  }
  return out;
}

std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  // An empty from would match everywhere without advancing, so s comes back unchanged.
  if (from.empty()) return std::string(s);
  std::string out;
  out.reserve(s.size());
  std::size_t start = 0;
  for (;;) {
    std::size_t pos = s.find(from, start);
    if (pos == std::string_view::npos) break;
    out.append(s.substr(start, pos - start)).append(to);
    // The search resumes after the replaced match, so matches never overlap and to is never
    // searched. "aaa" with "aa" to "x" gives "xa".
    start = pos + from.size();
  }
  out.append(s.substr(start));
  return out;
}

std::string XmlEscape(std::string_view s, bool attribute) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      // Outside attributes a double quote falls through and is written as it is.
      case '"':
        if (attribute) {
          out += "&quot;";
          break;
        }
        [[fallthrough]];
      default: out.push_back(c);
    }
  }
  return out;
}

std::string ToHex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The high nibble comes first: byte 0xA5 becomes "a5".
  for (unsigned char c : bytes) out.append({kHex[c >> 4], kHex[c & 15]});
  return out;
}

std::string ToHex(const unsigned char* bytes, std::size_t n) {
  return ToHex(std::string_view(reinterpret_cast<const char*>(bytes), n));
}

std::string HtmlEscape(std::string_view s) { return XmlEscape(s, true); }

}  // namespace tessaly
