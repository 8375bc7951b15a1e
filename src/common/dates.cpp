/*
 * Formats time points as local log stamps and GMT HTTP dates, and parses the three HTTP date forms
 * back into time points. Formatting fills a struct tm, through LocalTm or gmtime_r, and prints it
 * with snprintf using the English month and day tables. ParseHttpDate tries each form with sscanf,
 * maps the month name through MonthIndex and leaves the range and calendar checks to MakeUtc,
 * which builds the value from std::chrono calendar types, so the local time zone plays no part in
 * parsing.
 */
#include "common/dates.hpp"

#include <array>
#include <cstdio>
#include <ctime>

#include "common/text.hpp"

namespace tessaly {

namespace {

// Each entry views a string literal, so data() is null-terminated and can be passed to a %s
// conversion.
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// localtime_r fills a struct of the caller's own instead of the buffer localtime shares between
// calls.
std::tm LocalTm(Clock::time_point t) {
  std::time_t tt = Clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return tm;
}

// The remainder keeps the sign of a time before the epoch: -1500 ms gives -500, which is moved up
// to 500.
int MillisOf(Clock::time_point t) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
  return static_cast<int>(ms < 0 ? ms + 1000 : ms);
}

}  // namespace

std::string_view MonthAbbrev(int month) {
  return (month >= 1 && month <= 12) ? kMonths[static_cast<std::size_t>(month - 1)] : "???";
}

std::string ShortDateTime(Clock::time_point t) {
  std::tm tm = LocalTm(t);
  char buf[32];
  // tm_mon counts from 0, hence the +1 for MonthAbbrev; tm_year counts from 1900, so % 100 keeps
  // the last two digits of the year.
  std::snprintf(buf, sizeof buf, "%02d/%s/%02d %02d:%02d:%02d", tm.tm_mday,
                MonthAbbrev(tm.tm_mon + 1).data(), tm.tm_year % 100, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::string LogDateTime(Clock::time_point t) {
  // ":%03d" prints at most four characters, which leaves room for the terminator.
  char buf[8];
  std::snprintf(buf, sizeof buf, ":%03d", MillisOf(t));
  return ShortDateTime(t) + buf;
}

std::string LogTimeStamp(Clock::time_point t) { return "[" + LogDateTime(t) + "] "; }

// gmtime_r breaks the time down in UTC, which the GMT suffix requires, whatever the local zone.
std::string HttpDate(Clock::time_point t) {
  std::time_t tt = Clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                kDays[static_cast<std::size_t>(tm.tm_wday)].data(), tm.tm_mday,
                kMonths[static_cast<std::size_t>(tm.tm_mon)].data(), tm.tm_year + 1900, tm.tm_hour,
                tm.tm_min, tm.tm_sec);
  return buf;
}

namespace {

// Returns 0 for Jan through 11 for Dec, the tm_mon numbering that MakeUtc expects.
std::optional<int> MonthIndex(std::string_view name) {
  for (std::size_t i = 0; i < kMonths.size(); ++i)
    if (IEquals(kMonths[i], name)) return static_cast<int>(i);
  return std::nullopt;
}

std::optional<Clock::time_point> MakeUtc(int year, int mon, int day, int h, int m, int s) {
  // A second of 60 is accepted and lands on the first second of the following minute.
  if (mon < 0 || mon > 11 || day < 1 || day > 31 || h < 0 || h > 23 || m < 0 || m > 59 || s < 0 ||
      s > 60 || year < 1601 || year > 9999)
    return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(mon + 1)),
                                  std::chrono::day(static_cast<unsigned>(day))};
  // ok() rejects days the month lacks, such as a 31st in a 30-day month or a 29th of February
  // outside leap years.
  if (!ymd.ok()) return std::nullopt;
  auto tp = std::chrono::sys_days(ymd) + std::chrono::hours(h) + std::chrono::minutes(m) +
            std::chrono::seconds(s);
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(tp.time_since_epoch()));
}

}  // namespace

std::optional<Clock::time_point> ParseHttpDate(std::string_view text) {
  std::string s(Trim(text));
  char wday[16] = {}, mon[8] = {}, tz[8] = {};
  // used receives the count of characters consumed (%n, not counted in the sscanf result);
  // comparing it with the length rejects any trailing text.
  int day = 0, year = 0, h = 0, m = 0, sec = 0, used = 0;
  // RFC 1123: Sun, 06 Nov 1994 08:49:37 GMT
  if (std::sscanf(s.c_str(), "%15[A-Za-z], %d %3[A-Za-z] %d %d:%d:%d %7s%n", wday, &day, mon, &year, &h, &m,
                  &sec, tz, &used) == 8 &&
      static_cast<std::size_t>(used) == s.size() && IEquals(tz, "GMT")) {
    if (auto mi = MonthIndex(mon)) return MakeUtc(year, *mi, day, h, m, sec);
    return std::nullopt;
  }
  // RFC 850: Sunday, 06-Nov-94 08:49:37 GMT
  if (std::sscanf(s.c_str(), "%15[A-Za-z], %d-%3[A-Za-z]-%d %d:%d:%d %7s%n", wday, &day, mon, &year, &h, &m,
                  &sec, tz, &used) == 8 &&
      static_cast<std::size_t>(used) == s.size() && IEquals(tz, "GMT")) {
    // Two-digit years below 70 go to the 2000s and the rest to the 1900s: 94 becomes 1994 and 69
    // becomes 2069.
    if (year < 100) year += year < 70 ? 2000 : 1900;
    if (auto mi = MonthIndex(mon)) return MakeUtc(year, *mi, day, h, m, sec);
    return std::nullopt;
  }
  // asctime: Sun Nov  6 08:49:37 1994
  if (std::sscanf(s.c_str(), "%3[A-Za-z] %3[A-Za-z] %d %d:%d:%d %d%n", wday, mon, &day, &h, &m, &sec, &year,
                  &used) == 7 &&
      static_cast<std::size_t>(used) == s.size()) {
    // The asctime form has no zone field and is read as UTC.
    if (auto mi = MonthIndex(mon)) return MakeUtc(year, *mi, day, h, m, sec);
  }
  return std::nullopt;
}

}  // namespace tessaly
