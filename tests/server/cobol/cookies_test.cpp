/*
 * Checks the cookie helpers against a fixed clock. CookieLine builds one Set-Cookie line, or
 * returns an empty string when any part could add an attribute or a header. TCookieLines joins the
 * lines in the order they were added, and GetCookie finds a value by its exact name in a Cookie
 * header. The two expiry functions turn a count of minutes, or a token of days and minutes, into a
 * time point. Most tests run a table of rows through one call and print the row on failure.
 */
#include "server/cobol/cookies.hpp"

#include <gtest/gtest.h>

#include "common/url_codec.hpp"

namespace tessaly::cobol {
namespace {

using namespace std::chrono_literals;
const Clock::time_point kNow = Clock::from_time_t(1709646310);  // Tue, 05 Mar 2024 13:45:10 GMT

TEST(Cookies, CookieLine) {
  struct Row { const char* name; std::string cookie; bool secure; std::string domain; std::string path;
               std::optional<Clock::time_point> expiry; std::string line; };
  // An empty expected line means CookieLine refused the row; a CR LF in the name would otherwise
  // start a header of the sender's choosing.
  const Row rows[] = {
      {"every part", "A", true, "example.org", "/", kNow, 
       "Set-Cookie: A=1; expires=Tue, 05 Mar 2024 13:45:10 GMT; path=/; domain=example.org; secure"},
      {"no expiry, no path", "A", false, "", "", std::nullopt, "Set-Cookie: A=1"},
      {"empty name makes no line", "", false, "", "/", kNow, ""},
      {"a line break makes no line", "A\r\nX-Evil", false, "", "/", std::nullopt, ""},
  };
  for (const auto& r : rows)
    EXPECT_EQ(CookieLine(r.cookie, "1", r.secure, r.domain, r.path, r.expiry), r.line) << r.name;
  // A line break in the value is refused the same way as one in the name.
  EXPECT_EQ(CookieLine("A", "1\n", false, "", "/", std::nullopt), "");
}

// Whatever a name or value holds that is no token or cookie-octet (RFC 6265 4.1.1)
// could add an attribute or a header: no line is made of it. Values of programs are
// encoded before (UrlEncoding::CookieValue) and so always have their line.
TEST(Cookies, NoPartAddsAnAttribute) {
  struct Row { const char* name; std::string cookie, value, domain, path; };
  const Row rows[] = {
      {"; in the value", "A", "1; Domain=evil.example", "", "/"},
      {", in the value", "A", "1, B=2", "", "/"},
      {"blank in the value", "A", "a b", "", "/"},
      {"double quote in the value", "A", "a\"b", "", "/"},
      {"; in the name", "A; Path=/x", "1", "", "/"},
      {"= in the name", "A=B", "1", "", "/"},
      {"blank in the name", "A B", "1", "", "/"},
      {"; in the domain", "A", "1", "x; secure", "/"},
      {"; in the path", "A", "1", "", "/; HttpOnly"},
  };
  for (const auto& r : rows) EXPECT_EQ(CookieLine(r.cookie, r.value, false, r.domain, r.path, kNow), "") << r.name;
  const std::string value = "a;b, c; Domain=evil.example\r\nX-Evil: 1 +%";
  const std::string encoded = UrlEncode(value, UrlEncoding::CookieValue);
  // CookieValue encoding turns ';', ',', blank, CR, LF, '+' and '%' into %XX but leaves '=' and
  // ':' alone, as both are cookie-octets, so CookieLine accepts the result.
  EXPECT_EQ(encoded, "a%3Bb%2C%20c%3B%20Domain=evil.example%0D%0AX-Evil:%201%20%2B%25");
  EXPECT_EQ(CookieLine("PREF", encoded, false, "", "/", std::nullopt), "Set-Cookie: PREF=" + encoded + "; path=/");
  // ProgramValue decoding restores the exact original, line break included.
  EXPECT_EQ(UrlDecode(encoded, UrlDecoding::ProgramValue), value);
}

TEST(Cookies, LinesKeepTheirOrder) {
  TCookieLines lines;
  lines.AddCookie("COB_SESSION", "s", false, "", "/", std::nullopt);
  // The empty name adds nothing, so COB_PROJECT directly follows COB_SESSION, joined by CR LF with
  // none after the last.
  lines.AddCookie("", "dropped", false, "", "/", std::nullopt);
  lines.AddCookie("COB_PROJECT", "CRM", false, "", "/", std::nullopt);
  EXPECT_EQ(lines.Text(), "Set-Cookie: COB_SESSION=s; path=/\r\nSet-Cookie: COB_PROJECT=CRM; path=/");
}

TEST(Cookies, GetCookie) {
  struct Row { const char* header; const char* name; std::optional<std::string> value; };
  // Pairs are found only after "; ", so "b" in "a=1;b=2" is missed, and a name matches whole, so
  // "xa" never answers "a".
  const Row rows[] = {
      {"a=1; b=2", "a", "1"},
      {"a=1; b=2", "b", "2"},
      {"a=1;b=2", "a", "1"},
      {"a=1;b=2", "b", std::nullopt},  // no blank after ";"
      {"a=1; b=2", "A", std::nullopt},  // exact case
      {"xa=1; a=2", "a", "2"},
      {"a=; b=2", "a", ""},
      {"a=x=y", "a", "x=y"},
      {"", "a", std::nullopt},
      {"a=1", "", std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(GetCookie(r.header, r.name), r.value) << r.header << " / " << r.name;
}

TEST(Cookies, SessionCookieExpiry) {
  struct Row { long long minutes; Clock::duration after; };
  // 2000 minutes is 1 day 9 h 20 min; days above 20 are cut to 20 while leftover minutes stay;
  // negative minutes give kNow itself.
  const Row rows[] = {
      {30, 30min},
      {2000, 24h + 9h + 20min},
      {20 * 1440, 20 * 24h},
      {25 * 1440 + 61, 20 * 24h + 61min},  // days cut to 20, the rest kept
      {-5, 0min},
  };
  for (const auto& r : rows) EXPECT_EQ(SessionCookieExpiry(kNow, r.minutes) - kNow, r.after) << r.minutes;
  // 13:45:10 plus 33 h 20 min is 23:05:10 on the next day.
  EXPECT_EQ(CookieDate(SessionCookieExpiry(kNow, 2000)), "Wed, 06 Mar 2024 23:05:10 GMT");
}

TEST(Cookies, SavedCookieExpiry) {
  struct Row { const char* token; std::optional<Clock::duration> after; };
  // A token must be exactly eight characters, four of days then four of minutes: "00010030" is 1
  // day 30 min; any other length gives no expiry.
  const Row rows[] = {
      {"00010030", 24h + 30min},
      {"00000002", 2min},
      {"xxxx0005", 5min},   // days that are no number count 0
      {"0001", std::nullopt},
      {"000100300", std::nullopt},
  };
  for (const auto& r : rows) {
    auto expiry = SavedCookieExpiry(kNow, r.token);
    ASSERT_EQ(expiry.has_value(), r.after.has_value()) << r.token;
    if (expiry) {
      EXPECT_EQ(*expiry - kNow, *r.after) << r.token;
    }
  }
}

}  // namespace
}  // namespace tessaly::cobol
