/*
 * Tests the date helpers. Log stamps use local time with English month names and milliseconds,
 * while HTTP and cookie dates are in GMT and can be parsed back. The fixture sets TZ to UTC for
 * each test and restores the caller's value afterwards, so the expected strings do not depend on
 * the machine's time zone.
 */
#include "common/dates.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace tessaly {
namespace {

using namespace std::chrono;

// Builds an exact instant from calendar fields taken as UTC, with an optional millisecond part.
Clock::time_point Utc(int y, unsigned m, unsigned d, int h, int mi, int s, int ms = 0) {
  return Clock::time_point(sys_days(year(y) / month(m) / day(d)) + hours(h) + minutes(mi) + seconds(s) +
                           milliseconds(ms));
}

class Dates : public testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    saved_ = tz ? tz : "";
    // had_ tells an unset TZ apart from one set to an empty value, so TearDown restores exactly
    // the earlier state.
    had_ = tz != nullptr;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  void TearDown() override {
    if (had_) ::setenv("TZ", saved_.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }
  std::string saved_;
  bool had_ = false;
};

TEST_F(Dates, LogStampsUseEnglishMonthsAndMilliseconds) {
  EXPECT_EQ(LogTimeStamp(Utc(2026, 3, 5, 7, 8, 9, 42)), "[05/Mar/26 07:08:09:042] ");
  EXPECT_EQ(LogDateTime(Utc(2024, 12, 31, 23, 59, 59, 999)), "31/Dec/24 23:59:59:999");
  EXPECT_EQ(ShortDateTime(Utc(2024, 1, 1, 0, 0, 0)), "01/Jan/24 00:00:00");
}

// "CET-1" is the POSIX form for one hour east of UTC, so 23:30 UTC on 5 March prints as 00:30 on 6
// March.
TEST_F(Dates, LogStampsFollowTheLocalTimeZone) {
  ::setenv("TZ", "CET-1", 1);
  ::tzset();
  EXPECT_EQ(LogTimeStamp(Utc(2026, 3, 5, 23, 30, 0)), "[06/Mar/26 00:30:00:000] ");
}

TEST_F(Dates, HttpDatesAreGmt) {
  EXPECT_EQ(HttpDate(Utc(1994, 11, 6, 8, 49, 37)), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(CookieDate(Utc(2024, 3, 5, 13, 45, 10)), "Tue, 05 Mar 2024 13:45:10 GMT");
}

TEST_F(Dates, ParseHttpDateReadsTheThreeForms) {
  const auto expected = Utc(1994, 11, 6, 8, 49, 37);
  EXPECT_EQ(ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), expected);
  EXPECT_EQ(ParseHttpDate("Sunday, 06-Nov-94 08:49:37 GMT"), expected);
  EXPECT_EQ(ParseHttpDate("Sun Nov  6 08:49:37 1994"), expected);
  // Rejected inputs: no GMT, an impossible date, an unknown month, hour 25 and trailing text.
  for (const char* bad : {"", "yesterday", "Sun, 06 Nov 1994 08:49:37", "Sun, 31 Feb 1994 08:49:37 GMT",
                          "Sun, 06 Foo 1994 08:49:37 GMT", "Sun, 06 Nov 1994 25:49:37 GMT",
                          "Sun, 06 Nov 1994 08:49:37 GMT trailing"})
    EXPECT_FALSE(ParseHttpDate(bad).has_value()) << bad;
  EXPECT_EQ(HttpDate(*ParseHttpDate(HttpDate(expected))), HttpDate(expected));
}

}  // namespace
}  // namespace tessaly
