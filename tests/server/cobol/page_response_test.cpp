/*
 * Tests the step after a program's output is processed: FinishPage lets leading Content-Type or
 * Location lines and one blank line become header, appends cookie lines to it and returns the
 * body. ResponseBytes joins a header and a body into the bytes sent, adding the length.
 * PastExpiresDate gives the past date that the standard header uses for Expires.
 */
#include "server/cobol/page_response.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace tessaly::cobol {
namespace {

const std::string kStdTail =
    "Cache-Control: no-store, no-cache, must-revalidate, no-cache, private\r\n";

// Builds the standard header TPageOutput writes for a content type, so rows can state only the
// type they expect.
std::string StdHeader(const std::string& type) {
  return "HTTP/1.1 200 OK\r\nContent-type: " + type + "\r\nExpires: " + PastExpiresDate() + "\r\n" + kStdTail;
}

TEST(PageResponse, FirstLinesChooseTheHeader) {
  struct Row { const char* name; Lines program; std::string header; std::string body; };
  // Only lines at the very start count as header: a Location later in the body stays page text, a
  // Location after a content type replaces the header, and just the first blank line after them is
  // dropped.
  const Row rows[] = {
      {"plain page", {"<p>x</p>"}, StdHeader("text/html"), "<p>x</p>\r\n"},
      {"content type and blank line", {"Content-Type: text/plain", "  ", "hello"}, StdHeader("text/plain"),
       "hello\r\n"},
      {"only a content type", {"CONTENT-TYPE: application/json"}, StdHeader("application/json"), ""},
      {"content type without a value", {"CONTENT-TYPE"}, StdHeader("text/html"), ""},
      {"only the first blank line goes", {"content-type:text/csv", "", "", "a"}, StdHeader("text/csv"),
       "\r\na\r\n"},
      {"location", {"LOCATION: /shop/next", "", "ignored body"}, "LOCATION: /shop/next\r\n",
       "ignored body\r\n"},
      {"content type then location", {"CONTENT-TYPE: text/plain", "Location: /x"}, "Location: /x\r\n", ""},
      {"location later is a body line", {"a", "LOCATION: /x"}, StdHeader("text/html"), "a\r\nLOCATION: /x\r\n"},
      {"the placeholder of a silent program", {"RESERVED"}, StdHeader("text/html"), "RESERVED\r\n"},
      {"a header command, then a content type", {"<@ HEADER X-A = \"1\" @>", "CONTENT-TYPE: text/plain", "x"},
       StdHeader("text/plain") + "X-A: 1\r\n", "x\r\n"},
      {"a header command, then a location", {"<@ HEADER X-A = \"1\" @>", "LOCATION: /x"}, "LOCATION: /x\r\nX-A: 1\r\n", ""},
      {"a header location drops the lines added before it",
       {"<@ HEADER X-A = \"1\" @>", "<@ HEADER LOCATION = \"/a\" @>", "<@ HEADER X-B = \"2\" @>", "LOCATION: /x"},
       "LOCATION: /x\r\nX-B: 2\r\n", ""},
  };
  for (const auto& r : rows) {
    TPageOutput page(PageSettings{});
    page.SetStdHeader("text/html");
    page.ProcessOutput(r.program);
    // An empty cookie text adds nothing to the header; the returned string is the page body with
    // CRLF line ends.
    const std::string body = FinishPage(page, "");
    EXPECT_EQ(page.Header(), r.header) << r.name;
    EXPECT_EQ(body, r.body) << r.name;
  }
}

TEST(PageResponse, StatusIsLostWhenAContentTypeLineFollows) {
  TPageOutput page(PageSettings{});
  page.SetStdHeader("text/html");
  // The content type line builds a new standard header, so the 404 first line set by STATUS is
  // gone.
  page.ProcessOutput(Lines{"<@ STATUS 404 \"Not here\" @>", "CONTENT-TYPE: text/plain", "x"});
  EXPECT_EQ(FinishPage(page, ""), "x\r\n");
  EXPECT_EQ(page.Header(), StdHeader("text/plain"));
}

TEST(PageResponse, CookieLinesEndTheHeader) {
  TPageOutput page(PageSettings{});
  page.SetStdHeader("");
  page.ProcessOutput(Lines{"LOCATION: /a"});
  // Each cookie line joins the header with its own CRLF, including the last one, which arrives
  // without it.
  FinishPage(page, "Set-Cookie: A=1; path=/\r\nSet-Cookie: B=2; path=/");
  EXPECT_EQ(page.Header(), "LOCATION: /a\r\nSet-Cookie: A=1; path=/\r\nSet-Cookie: B=2; path=/\r\n");
}

TEST(PageResponse, ResponseBytes) {
  struct Row { const char* name; std::string header; std::string body; std::string bytes; };
  // A header that starts with Location gets a "301" status line and a content type in front; each
  // answer gets Content-Length and the blank line, and an empty header yields only those two.
  const Row rows[] = {
      {"page", "HTTP/1.0 200 OK\r\nContent-type: text/html\r\n", "hi\r\n",
       "HTTP/1.0 200 OK\r\nContent-type: text/html\r\nContent-Length: 4\r\n\r\nhi\r\n"},
      {"redirection keeps a length", "Location: /next\r\nSet-Cookie: A=1\r\n", "",
       "HTTP/1.0 301 OK\r\nContent-type: text/html\r\nLocation: /next\r\nSet-Cookie: A=1\r\n"
       "Content-Length: 0\r\n\r\n"},
      {"empty header", "", "x", "Content-Length: 1\r\n\r\nx"},
  };
  for (const auto& r : rows) EXPECT_EQ(ResponseBytes(r.header, r.body, "HTTP/1.0"), r.bytes) << r.name;
}

TEST(PageResponse, PastExpiresDateIsLocal1900InGmt) {
  // The old value is copied into a string because setenv may invalidate the pointer getenv
  // returned.
  const char* saved = std::getenv("TZ");
  const std::string old = saved ? saved : "";
  struct Row { const char* tz; const char* date; };
  const Row rows[] = {
      {"UTC0", "Mon, 01 Jan 1900 00:00:00 GMT"},
      {"EST5", "Mon, 01 Jan 1900 05:00:00 GMT"},
      {"CET-1", "Sun, 31 Dec 1899 23:00:00 GMT"},
  };
  for (const auto& r : rows) {
    ::setenv("TZ", r.tz, 1);
    ::tzset();
    EXPECT_EQ(PastExpiresDate(), r.date) << r.tz;
  }
  // Restores TZ, or removes it if it was unset, and calls tzset again so later tests see the
  // original zone.
  if (saved)
    ::setenv("TZ", old.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
}  // namespace tessaly::cobol
