#pragma once
// Date and time texts shared by the server's files and answers.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly {

using Clock = std::chrono::system_clock;

/** "dd/mmm/yy HH:NN:SS:zzz" in local time, English month abbreviations. */
std::string LogDateTime(Clock::time_point t);
/** "[dd/mmm/yy HH:NN:SS:zzz] ": the prefix of every log line. */
std::string LogTimeStamp(Clock::time_point t);
/** "dd/mmm/yy HH:NN:SS" in local time (start time of the server). */
std::string ShortDateTime(Clock::time_point t);

/** RFC 1123 date in GMT: "Sun, 06 Nov 1994 08:49:37 GMT". */
std::string HttpDate(Clock::time_point t);
/** The same form as http_date; cookies and Expires headers use it. */
inline std::string CookieDate(Clock::time_point t) { return HttpDate(t); }

/** Reads an HTTP date in RFC 1123, RFC 850 or asctime form; nothing when it is not
 *  one. Whole seconds. */
std::optional<Clock::time_point> ParseHttpDate(std::string_view text);

/** Three-letter English month name of month 1..12. */
std::string_view MonthAbbrev(int month);

}  // namespace tessaly
