#pragma once
// Cookies of an execution: the Set-Cookie lines collected for its answer and the
// lookup of a cookie in the request's Cookie header.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "common/dates.hpp"

namespace tessaly::cobol {

/** "Set-Cookie: name=value" with "; expires=<GMT date>", "; path=", "; domain=",
 *  "; secure" and "; HttpOnly" as given. Empty for a name that is no token, a value
 *  with anything but cookie-octets (RFC 6265 4.1.1: encode it first, see
 *  UrlEncoding::CookieValue), and a domain or path holding ";", CR, LF or NUL: none
 *  may add an attribute or a header line. */
std::string CookieLine(std::string_view name, std::string_view value, bool secure, std::string_view domain,
                       std::string_view path, std::optional<Clock::time_point> expiry, bool http_only = false);

/** The Set-Cookie lines of one answer, in the order they were added, joined with CR LF
 *  (no line end after the last). */
class TCookieLines {
 public:
  void AddCookie(std::string_view name, std::string_view value, bool secure, std::string_view domain,
                 std::string_view path, std::optional<Clock::time_point> expiry, bool http_only = false);
  const std::string& Text() const noexcept { return text_; }
  bool empty() const noexcept { return text_.empty(); }
  void clear() noexcept { text_.clear(); }

 private:
  std::string text_;
};

/** The value of cookie name (exact case) in a Cookie header: found after a blank or at
 *  the start, running to the next ";" or the end. Cookies separated by ";" alone
 *  (without a blank) are not found. */
std::optional<std::string> GetCookie(std::string_view cookie_header, std::string_view name);

/** The expiry of the session cookie: now + timeout_minutes, whole days beyond 20 cut
 *  to 20 (the hours, minutes and seconds beyond the days are kept). */
Clock::time_point SessionCookieExpiry(Clock::time_point now, long long timeout_minutes);

/** The expiry of a COOKIE SAVE command's "DDDDMMMM" token (days, then minutes; a part
 *  that is no number counts 0); nothing when the token is not 8 characters. */
std::optional<Clock::time_point> SavedCookieExpiry(Clock::time_point now, std::string_view days_minutes);

}  // namespace tessaly::cobol
