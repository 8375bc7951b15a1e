#pragma once
// Small text helpers shared by every program. Texts are byte strings (Windows-1252
// where they come from COBOL programs); case rules are ASCII only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

char ToUpper(char c) noexcept;
char ToLower(char c) noexcept;
std::string ToUpper(std::string_view s);
std::string ToLower(std::string_view s);

/** True when a and b are equal ignoring ASCII case. */
bool IEquals(std::string_view a, std::string_view b) noexcept;
/** True when s begins with prefix ignoring ASCII case. */
bool IStartsWith(std::string_view s, std::string_view prefix) noexcept;
/** Position of needle in haystack ignoring ASCII case, or npos. */
std::size_t Ifind(std::string_view haystack, std::string_view needle) noexcept;

/** Blanks, tabs, CR and LF. */
bool IsBlank(char c) noexcept;
std::string_view Trim(std::string_view s) noexcept;
std::string_view TrimLeft(std::string_view s) noexcept;
std::string_view TrimRight(std::string_view s) noexcept;

/** Trims s and turns every inner run of blanks, tabs and line breaks into one blank. */
std::string CollapseBlanks(std::string_view s);

/** The whole of s read as a decimal integer (optional sign), or nothing. */
std::optional<long long> ParseInt(std::string_view s) noexcept;
/** parse_int with a fallback for text that is not a number. */
long long StrToIntDef(std::string_view s, long long fallback) noexcept;

/** Splits s at every separator character; empty pieces are kept. */
std::vector<std::string> Split(std::string_view s, char separator);
/** Splits s at runs of any of the separator characters; empty pieces are dropped. */
std::vector<std::string> SplitAny(std::string_view s, std::string_view separators);

/** Bytes as lower-case hexadecimal, two digits a byte (digests, nonces, file names). */
std::string ToHex(std::string_view bytes);
/** to_hex of a buffer of n bytes, as hash and random functions fill them. */
std::string ToHex(const unsigned char* bytes, std::size_t n);

/** Replaces every occurrence of from (non-empty) by to. */
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);

/** Escapes &, <, > (and " in attributes) for XML. */
std::string XmlEscape(std::string_view s, bool attribute = false);
/** Text shown in an HTML page, never read as markup: &, <, > and ", so that it is safe
 *  in element content and in double-quoted attributes alike. */
std::string HtmlEscape(std::string_view s);

}  // namespace tessaly
