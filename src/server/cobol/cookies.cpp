/*
 * Builds the Set-Cookie lines of an execution's answer and reads cookie values back from a
 * request's Cookie header. CookieLine checks and formats one line, refusing any part that could
 * add an attribute or a header line, and TCookieLines keeps only the lines it accepts. The expiry
 * helpers turn a session timeout in minutes, or a saved cookie's fixed-width days-and-minutes
 * token, into a point in time.
 */
#include "server/cobol/cookies.hpp"

#include <algorithm>

#include "common/text.hpp"

namespace tessaly::cobol {

namespace {

// The three-byte view keeps the NUL in the set; a plain literal would end at it.
bool BreaksHeader(std::string_view s) noexcept {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// A cookie's name is a token (RFC 6265 4.1.1, RFC 7230 3.2.6): no separators, no
// blanks, no controls.
bool IsToken(std::string_view s) noexcept {
  constexpr std::string_view kSeparators = "()<>@,;:\\\"/[]?={} \t";
  return std::all_of(s.begin(), s.end(), [&](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    // Bytes up to 0x20 (controls and space) and 0x7F (DEL) are refused, as are the listed
    // separators.
    return c > 0x20 && c < 0x7f && kSeparators.find(ch) == std::string_view::npos;
  });
}

// Only cookie-octets (RFC 6265 4.1.1): a ";" or "," would add an attribute.
bool IsCookieValue(std::string_view s) noexcept {
  return std::all_of(s.begin(), s.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    // The range 0x21 to 0x7E already excludes blanks and controls; the other tests remove DQUOTE,
    // comma, semicolon and backslash. An empty value passes.
    return c >= 0x21 && c <= 0x7e && ch != '"' && ch != ',' && ch != ';' && ch != '\\';
  });
}

}  // namespace

std::string CookieLine(std::string_view name, std::string_view value, bool secure, std::string_view domain,
                       std::string_view path, std::optional<Clock::time_point> expiry, bool http_only) {
  // Any failed check gives an empty line, which AddCookie drops, so a bad cookie is left out
  // silently rather than sent in part.
  if (name.empty() || !IsToken(name) || !IsCookieValue(value) || BreaksHeader(domain) || BreaksHeader(path) ||
      domain.find(';') != std::string_view::npos || path.find(';') != std::string_view::npos)
    return {};
  std::string line = "Set-Cookie: ";
  line.append(name).append("=").append(value);
  if (expiry) line.append("; expires=").append(CookieDate(*expiry));
  if (!path.empty()) line.append("; path=").append(path);
  if (!domain.empty()) line.append("; domain=").append(domain);
  if (secure) line.append("; secure");
  if (http_only) line.append("; HttpOnly");
  return line;
}

void TCookieLines::AddCookie(std::string_view name, std::string_view value, bool secure, std::string_view domain,
                             std::string_view path, std::optional<Clock::time_point> expiry, bool http_only) {
  std::string line = CookieLine(name, value, secure, domain, path, expiry, http_only);
  if (line.empty()) return;
  // The separator goes only between lines, so Text never ends in CR LF.
  if (!text_.empty()) text_.append("\r\n");
  text_.append(line);
}

std::optional<std::string> GetCookie(std::string_view cookie_header, std::string_view name) {
  if (name.empty()) return std::nullopt;
  // A blank is put before the header so the first cookie matches like the others. With "a=1; b=2"
  // and name "b", " b=" is found and the value "2" runs to the end; "ab=1" does not match "b".
  const std::string haystack = " " + std::string(cookie_header);
  const std::string needle = " " + std::string(name) + "=";
  const std::size_t at = haystack.find(needle);
  if (at == std::string::npos) return std::nullopt;
  const std::size_t start = at + needle.size();
  const std::size_t end = haystack.find(';', start);
  return haystack.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

Clock::time_point SessionCookieExpiry(Clock::time_point now, long long timeout_minutes) {
  using namespace std::chrono;
  // A negative timeout is taken as 0, so the cookie expires now.
  if (timeout_minutes < 0) timeout_minutes = 0;
  constexpr long long kMinutesPerDay = 24 * 60;
  long long days = timeout_minutes / kMinutesPerDay;
  const long long rest = timeout_minutes % kMinutesPerDay;
  // Only the days are capped: 30 days and 90 minutes give 20 days and 90 minutes.
  if (days > 20) days = 20;
  return now + duration_cast<Clock::duration>(minutes(days * kMinutesPerDay + rest));
}

std::optional<Clock::time_point> SavedCookieExpiry(Clock::time_point now, std::string_view days_minutes) {
  using namespace std::chrono;
  // Days are the first four characters and minutes the last four: "00020030" gives now plus 2 days
  // and 30 minutes.
  if (days_minutes.size() != 8) return std::nullopt;
  const long long days = StrToIntDef(days_minutes.substr(0, 4), 0);
  const long long mins = StrToIntDef(days_minutes.substr(4, 4), 0);
  return now + duration_cast<Clock::duration>(hours(24 * days) + minutes(mins));
}

}  // namespace tessaly::cobol
